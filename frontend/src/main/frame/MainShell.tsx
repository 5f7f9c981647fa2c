// The main window's frame: the sidebar and one section at a time, the page's shortcuts, the
// listeners, and the overlays mounted over every section.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../lib/commands";
import { useAuthStore } from "../../stores/authStore";
import { useNavigationStore } from "../../stores/navigationStore";
import { useProcessingStore } from "../../stores/processingStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { useSyncStore } from "../../stores/syncStore";
import { useFrameStore } from "../../stores/frameStore";
import { HelpPanel, ProblemReport } from "../../help/HelpPanel";
import { useHelpStore } from "../../stores/helpStore";
import { MeetingStartCard } from "../../components/MeetingStartCard";
import type { RecordingNoticeGate } from "../../components/MeetingStartCard";
import { notify } from "../../lib/notify";
import { clearPermissionCache, readPermissions } from "./permissions";
import { runPostSignIn } from "./postSignIn";
import { initializeInputs } from "../../onboarding/actions";
import { MeetingNotice, noticeAccepted } from "../../onboarding/MeetingNotice";
import { platform } from "../../lib/shell";
import { plugins } from "../../lib/plugins";
import { endedSessions } from "./processingNotice";
import { SearchPalette } from "./SearchPalette";
import { frameShortcut } from "./shortcuts";
import { SectionView } from "./SectionView";
import { Sidebar } from "./Sidebar";
import { useFrameListeners } from "./useFrameListeners";
import { RecordingFlow } from "../../recording/RecordingFlow";
import { Invitation, LearnPanel } from "../../onboarding/tour/LearnPanel";
import { TourOverlay } from "../../onboarding/tour/TourOverlay";
import { useTourStore } from "../../onboarding/tour/tourStore";
import { useRoutineNotifications } from "../../views/routines/useRoutineNotifications";
import { UpdateToast } from "../../settings/UpdatesPage";
import { ImportDialog } from "../../views/import/ImportDialog";
import { SpeakerReviewModal } from "../../views/meeting/speakers/SpeakerReview";
import { startUpdateSchedule, useUpdateStore } from "../../stores/updateStore";
import { CaptureDialog } from "../../views/capture/CaptureDialog";
import "./frame.css";

// The meeting-start card's Record now asks for the recording notice first, as the picker does.
const RECORDING_NOTICE: RecordingNoticeGate = { accepted: noticeAccepted, Notice: MeetingNotice };

function useShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = frameShortcut(e);
      if (action === null) return;
      const frame = useFrameStore.getState();
      if (action === "escape") {
        if (frame.paletteOpen) frame.setPaletteOpen(false);
        return;
      }
      e.preventDefault();
      if (action === "palette") frame.togglePalette();
      else if (action === "help") useHelpStore.getState().toggleHelp();
      else if (action === "quit") void plugins.processExit({ code: 0 }).catch((error: unknown) => console.error("Quit failed:", error));
      else if (action === "settings") useNavigationStore.getState().setCurrentSection("settings");
      else {
        const settings = useSettingsStore.getState();
        void settings.updateSetting("debug_mode", !(settings.settings?.debug_mode === true));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

// Where no permission is waited for (Linux), the key synthesiser and the global shortcuts start
// with the main window at every start once onboarding is done, signed in or not; both are
// idempotent for the run, so the post-sign-in set-up may ask again.
function useInputsAtStart(): void {
  useEffect(() => {
    if (platform() !== "linux") return;
    void initializeInputs().catch((e: unknown) => console.error("Failed to initialise input:", e));
  }, []);
}

function usePostSignIn(): void {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  useEffect(() => {
    if (!signedIn) return;
    let cancelled = false;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    void commands.resizeMainWindowForApp().catch(() => undefined);
    void runPostSignIn(
      {
        permissions: readPermissions,
        clearPermissionCache,
        refreshOutputDevices: () => useSettingsStore.getState().refreshOutputDevices(),
        initializeShortcuts: async () => {
          const sim = await commands.initializeInputsim();
          if (sim.status === "error") throw new Error(sim.error);
          const keys = await commands.initializeShortcuts();
          if (keys.status === "error") throw new Error(keys.error);
        },
        refreshInputDevices: async () => {
          const r = await commands.getAvailableMicrophones();
          if (r.status === "error") throw new Error(r.error);
          await useSettingsStore.getState().refreshAudioDevices();
        },
        sleep: (ms) =>
          new Promise((resolve) => {
            const timer = setTimeout(() => {
              timers.delete(timer);
              resolve();
            }, ms);
            timers.add(timer);
          }),
        log: (message, error) => console.error(message, error),
      },
      () => cancelled,
    );
    return () => {
      cancelled = true;
      for (const timer of timers) clearTimeout(timer);
    };
  }, [signedIn]);

  // A signed-in window that returns to signed-out gets the sign-in size again.
  useEffect(() => {
    let was = useAuthStore.getState().isAuthenticated;
    return useAuthStore.subscribe((s) => {
      if (was && !s.isAuthenticated) void commands.resizeMainWindowForAuth().catch(() => undefined);
      was = s.isAuthenticated;
    });
  }, []);
}

function useProcessingNotice(): void {
  const { t } = useTranslation();
  useEffect(
    () =>
      useProcessingStore.subscribe((next, previous) => {
        for (const { sessionId, outcome } of endedSessions(previous.states, next.states, next.announced)) {
          useProcessingStore.getState().markAnnounced(sessionId);
          if (document.hasFocus()) continue;
          if (outcome === "failed") void notify(t("mainShell.processingFailedTitle"), t("mainShell.processingFailedBody"));
          else void notify(t("mainShell.meetingReadyTitle"), t("mainShell.meetingReadyBody"));
        }
      }),
    [t],
  );
}

function usePageViews(): void {
  const section = useNavigationStore((s) => s.currentSection);
  useEffect(() => {
    commands.trackProductEvent("page_viewed", JSON.stringify({ page: section })).catch(() => undefined);
  }, [section]);
}

export function MainShell() {
  const section = useNavigationStore((s) => s.currentSection);
  const collapsed = useNavigationStore((s) => s.sidebarCollapsed);

  useEffect(() => {
    void useAuthStore.getState().initialize();
    if (useSettingsStore.getState().isLoading) void useSettingsStore.getState().initialize();
    // The sync state follows its events from the start, not only once the Sync page opens.
    void useSyncStore.getState().initialize();
    if (!useTourStore.getState().loaded) void useTourStore.getState().load();
  }, []);
  useFrameListeners();
  useShortcuts();
  useInputsAtStart();
  usePostSignIn();
  useProcessingNotice();
  useRoutineNotifications();
  usePageViews();
  useEffect(() => startUpdateSchedule(useUpdateStore), []);

  return (
    <div className={collapsed ? "frame frame-collapsed" : "frame"} data-testid="frame">
      <div className="drag-strip" data-shell-drag-region />
      <aside className="frame-sidebar" aria-hidden={collapsed || undefined}>
        <Sidebar />
      </aside>
      <main className="frame-main">
        <div className="section-enter" key={section}>
          <SectionView id={section} />
        </div>
      </main>
      <SearchPalette />
      <HelpPanel />
      <ProblemReport />
      <MeetingStartCard notice={RECORDING_NOTICE} />
      <ImportDialog />
      <RecordingFlow />
      <SpeakerReviewModal />
      <Invitation />
      <LearnPanel />
      <TourOverlay />
      <CaptureDialog />
      <UpdateToast openUpdates={() => useNavigationStore.getState().openSettingsPage("updates")} />
    </div>
  );
}
