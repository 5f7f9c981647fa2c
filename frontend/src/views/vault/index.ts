// The vault's views: the folder tree for the sidebar, the workspace for the main region.
import "./vault.css";

export { FolderTree } from "./FolderTree";
export { VaultWorkspace, VAULT_VIEWS, routeOf } from "./VaultWorkspace";
import { VAULT_VIEWS } from "./VaultWorkspace";
import { NotePage } from "./NotePage";
VAULT_VIEWS.note = NotePage;
// A meeting folder, and its canonical note, open the meeting page.
import { MeetingPage } from "../meeting/MeetingPage";
VAULT_VIEWS.meeting = MeetingPage;
// A recorded note opens the recording page.
import { RecordingPage } from "../recording/RecordingPage";
VAULT_VIEWS.recording = RecordingPage;
// A capture note opens the capture page.
import { CapturePage } from "../capture/CapturePage";
VAULT_VIEWS.capture = CapturePage;
export { NotePage };
export type { VaultRoute, VaultViewProps, VaultWorkspaceProps } from "./VaultWorkspace";
export { TopBar } from "./TopBar";
export type { TopBarProps } from "./TopBar";
export { vaultCrumbs } from "./crumbs";
export type { Crumb } from "./crumbs";
