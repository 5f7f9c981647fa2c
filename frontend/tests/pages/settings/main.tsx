// Test build only: the settings frame on its own page with the toasts, opening on the page named
// by the address's `page` parameter (as the navigation store hands it over).
import "../../../src/styles/base.css";
import "../../../src/stores";
import { SettingsFrame } from "../../../src/settings/SettingsFrame";
import { Toaster } from "../../../src/components/ui/Toaster";
import { renderPage } from "../../../src/components/renderPage";

const requested = new URLSearchParams(location.search).get("page");

renderPage(
  <>
    <SettingsFrame consumeInitialPage={() => requested} />
    <Toaster />
  </>,
);
