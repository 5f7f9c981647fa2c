// The meeting header's actions on a finished meeting: the summary-style (or, on the Action items
// tab, the action-items-style) menu, Share, and the More menu with the redo of the transcript,
// speaker names, the download, the move, the removal of media and the deletion. None is offered
// while the meeting records.
import { useCallback, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AudioWaveform, Download, Ellipsis, Folder, HardDrive, Share2, UserRound, X } from "lucide-react";
import type { MeetingSession } from "../../../gen/types";
import { toast } from "../../../components/ui/Toaster";
import { useAuthStore } from "../../../stores/authStore";
import { useVaultStore } from "../../../stores/vaultStore";
import { askYesNo } from "../../vault/dialogs";
import { DownloadDialog } from "../share/DownloadDialog";
import { ShareDialog } from "../share/ShareDialog";
import { assetName, canRedo, canRemoveMedia, reclaimableText } from "./actionRules";
import { MoveDialog } from "./MoveDialog";
import { Popover, below } from "./Popover";
import { RedoDialog } from "./RedoDialog";
import { useRedoStore } from "./redoStore";
import type { RedoHooks } from "./redoStore";
import { RemoveMediaDialog } from "./RemoveMediaDialog";
import { ActionItemsStyleMenu, SummaryStyleMenu } from "./StyleMenus";
import "./actions.css";

export interface MeetingActionsProps {
  session: MeetingSession;
  folderId: string;
  // The Action items tab is open: its style menu replaces the summary's.
  actionItemsTab: boolean;
  // The page's refresh of the notes body after the back end rewrote a section.
  onBodyChanged(): void;
  replaceSession(record: MeetingSession): void;
  clearTranscript(): void;
  reloadTranscript(): void;
  // Opens the side panel on the Transcript tab with its speaker card ready to reassign.
  onFixSpeakers(): void;
  back(): void;
}

type Open = "share" | "download" | "move" | "remove" | null;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function Entry(props: { testId: string; icon: ReactNode; label: string; meta?: string | null; description?: string; disabled?: boolean; danger?: boolean; onSelect(): void }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={props.danger ? "menu-item menu-item-danger ma-entry" : "menu-item ma-entry"}
      data-testid={props.testId}
      aria-disabled={props.disabled ? "true" : undefined}
      onClick={() => {
        if (!props.disabled) props.onSelect();
      }}
    >
      <span className="ma-entry-icon" aria-hidden="true">
        {props.icon}
      </span>
      <span className="ma-option-text">
        <span className="ma-option-label">{props.label}</span>
        {props.description ? <span className="ma-option-desc">{props.description}</span> : null}
      </span>
      {props.meta ? <span className="ma-meta">{props.meta}</span> : null}
    </button>
  );
}

export function MeetingActions(props: MeetingActionsProps) {
  const { t, i18n } = useTranslation();
  const { session, folderId } = props;
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const reprocessing = useRedoStore((s) => s.reprocessing !== null);
  const [moreAt, setMoreAt] = useState<{ x: number; y: number } | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const closeDialog = useCallback(() => setOpen(null), []);
  const closeMore = useCallback(() => setMoreAt(null), []);

  const { replaceSession, clearTranscript, reloadTranscript } = props;
  const hooks = useMemo<RedoHooks>(() => ({ replaceSession, clearTranscript, reloadTranscript }), [replaceSession, clearTranscript, reloadTranscript]);

  if (session.status === "recording") return null;

  // Each entry closes the menu before it acts.
  const pick = (action: () => void) => () => {
    setMoreAt(null);
    action();
  };
  const remove = async () => {
    const yes = await askYesNo(t("vault.deleteMeetingFolderConfirm"), t("vault.delete"));
    if (!yes) return;
    try {
      await useVaultStore.getState().deleteMeetingFolder(folderId);
      props.back();
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  return (
    <div className="ma-bar" data-testid="meeting-actions">
      {props.actionItemsTab ? (
        <ActionItemsStyleMenu sessionId={session.id} disabled={reprocessing} onApplied={props.onBodyChanged} />
      ) : (
        <SummaryStyleMenu sessionId={session.id} disabled={reprocessing} onApplied={props.onBodyChanged} />
      )}
      <button
        type="button"
        className="btn"
        data-testid="meeting-share"
        disabled={!signedIn}
        // A disabled control says what would enable it.
        title={signedIn ? undefined : t("meetingActions.menu.shareNeedsSignIn")}
        onClick={() => setOpen("share")}
      >
        <Share2 size={14} aria-hidden="true" />
        {t("meetingActions.menu.share")}
      </button>
      <button
        type="button"
        className="btn ma-more"
        data-testid="meeting-more"
        aria-label={t("meetingActions.menu.more")}
        title={t("meetingActions.menu.more")}
        aria-haspopup="menu"
        aria-expanded={moreAt !== null}
        onClick={(e) => setMoreAt(moreAt ? null : below(e))}
      >
        <Ellipsis size={16} aria-hidden="true" />
      </button>
      <Popover at={moreAt} width={272} label={t("meetingActions.menu.more")} testId="meeting-more-menu" onClose={closeMore}>
        <Entry
          testId="more-redo"
          icon={<AudioWaveform size={14} />}
          label={t("meetingActions.menu.redoTranscript")}
          disabled={!canRedo(session, reprocessing)}
          onSelect={pick(() => void useRedoStore.getState().openRedo(session.id))}
        />
        <Entry testId="more-fix-speakers" icon={<UserRound size={14} />} label={t("meetingActions.menu.fixSpeakers")} onSelect={pick(props.onFixSpeakers)} />
        <Entry
          testId="more-download"
          icon={<Download size={14} />}
          label={t("meetingActions.menu.download")}
          meta={t("meetingActions.menu.downloadFormats")}
          onSelect={pick(() => setOpen("download"))}
        />
        <div className="menu-separator" role="separator" />
        <Entry testId="more-move" icon={<Folder size={14} />} label={t("meetingActions.menu.move")} onSelect={pick(() => setOpen("move"))} />
        <Entry
          testId="more-remove-media"
          icon={<HardDrive size={14} />}
          label={t("meetingActions.removeMedia.button")}
          meta={reclaimableText(session, i18n.language)}
          description={t("meetingActions.removeMedia.menuDescription")}
          disabled={!canRemoveMedia(session)}
          onSelect={pick(() => setOpen("remove"))}
        />
        <div className="menu-separator" role="separator" />
        <Entry testId="more-delete" icon={<X size={14} />} label={t("meetingActions.menu.delete")} danger onSelect={pick(() => void remove())} />
      </Popover>
      <RedoDialog sessionId={session.id} hooks={hooks} />
      <RemoveMediaDialog open={open === "remove"} sessionId={session.id} onClose={closeDialog} onRemoved={replaceSession} />
      <MoveDialog open={open === "move"} folderId={folderId} onClose={closeDialog} />
      <ShareDialog open={open === "share"} sessionId={session.id} hasVideo={!!session.video_path} onClose={closeDialog} />
      <DownloadDialog open={open === "download"} sessionId={session.id} audioFile={assetName(session.audio_path)} onClose={closeDialog} />
    </div>
  );
}
