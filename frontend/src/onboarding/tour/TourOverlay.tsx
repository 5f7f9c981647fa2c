// The running tour: a dimming scrim with a rounded cut-out around the current step's target,
// and the card beside it. The target is looked up every animation frame, so that a screen that
// renders late, moves or scrolls keeps its spotlight; a missing one centres the card.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { emit } from "../../lib/shell";
import { useFrameStore } from "../../stores/frameStore";
import { useNavigationStore } from "../../stores/navigationStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { chapterById } from "./chapters";
import type { TourAction, TourStep } from "./chapters";
import { CARD_WIDTH, PRACTICE_CARD_WIDTH, cutoutOf, glide, placeCard, usableTarget } from "./placement";
import type { Rect } from "./placement";
import { useTourStore } from "./tourStore";

// Whether the tour itself opened the routines section on a new draft.
let draftOpenedByTour = false;

export function runAction(action: TourAction): void {
  const frame = useFrameStore.getState();
  if (action === "openMeetingPicker") void emit("open-recording-flow").catch((e: unknown) => console.error("Failed to open the recording picker:", e));
  else if (action === "openCaptureDialog") frame.setCaptureDialogOpen(true);
  else if (action === "openImportDialog") frame.setImportDialogOpen(true);
  else {
    draftOpenedByTour = true;
    useNavigationStore.getState().openRoutineTarget({ kind: "draft" });
  }
}

function closeTourDialogs(): void {
  const frame = useFrameStore.getState();
  frame.closeMeetingPicker();
  frame.setCaptureDialogOpen(false);
  frame.setImportDialogOpen(false);
  returnDraftToList();
}

function returnDraftToList(): void {
  if (!draftOpenedByTour) return;
  draftOpenedByTour = false;
  useNavigationStore.getState().openRoutineTarget({ kind: "index" });
}

function findTarget(step: TourStep): Rect | null {
  for (const anchor of step.targets) {
    const el = document.querySelector<HTMLElement>(`[data-tour="${CSS.escape(anchor)}"]`);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const radius = parseFloat(getComputedStyle(el).borderTopLeftRadius) || undefined;
    return { left: r.left, top: r.top, width: r.width, height: r.height, radius, el } as Rect & { el: HTMLElement };
  }
  return null;
}

const reducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;

function keyCaps(binding: string): string[] {
  return binding.split("+").filter(Boolean);
}

function Practice({ shortcut }: { shortcut: string | undefined }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const binding = useSettingsStore((s) => (shortcut ? s.settings?.bindings[shortcut]?.current_binding : undefined));
  const pushToTalk = useSettingsStore((s) => s.settings?.push_to_talk ?? true);
  return (
    <div className="tour-practice">
      <textarea rows={3} autoFocus value={text} placeholder={t("onboarding.tour.practice.placeholder")} aria-label={t("onboarding.tour.practice.label")} onChange={(e) => setText(e.target.value)} />
      {!binding ? (
        <p>{t("onboarding.tour.practice.noKey")}</p>
      ) : text ? (
        <p>{t("onboarding.tour.practice.working")}</p>
      ) : (
        <p>
          {pushToTalk ? t("onboarding.tour.practice.hold") : t("onboarding.tour.practice.press")}{" "}
          {keyCaps(binding).map((k) => (
            <kbd key={k}>{k}</kbd>
          ))}{" "}
          {t("onboarding.tour.practice.say")}
        </p>
      )}
    </div>
  );
}

export function TourOverlay() {
  const { t } = useTranslation();
  const chapterId = useTourStore((s) => s.activeChapter);
  const stepIndex = useTourStore((s) => s.stepIndex);
  const chapter = chapterId ? chapterById(chapterId) : undefined;
  const step = chapter?.steps[stepIndex];
  const card = useRef<HTMLDivElement>(null);
  const [target, setTarget] = useState<Rect | null>(null);
  const [cutout, setCutout] = useState<Required<Rect> | null>(null);
  const [cardHeight, setCardHeight] = useState(200);
  const [viewport, setViewport] = useState({ width: window.innerWidth, height: window.innerHeight });

  // Showing the step's screen.
  useEffect(() => {
    if (!step) return;
    if (step.settingsPage) useNavigationStore.getState().openSettingsPage(step.settingsPage);
    else if (step.section) useNavigationStore.getState().setCurrentSection(step.section);
    if (!step.requiresDialog) returnDraftToList();
  }, [step]);

  // A step that waits for the recording picker goes on once it is open.
  useEffect(() => {
    if (step?.awaitSignal !== "meetingPicker") return;
    const advance = () => useTourStore.getState().next();
    if (useFrameStore.getState().meetingPicker.open) {
      advance();
      return;
    }
    return useFrameStore.subscribe((f, prev) => {
      if (f.meetingPicker.open && !prev.meetingPicker.open) advance();
    });
  }, [step]);

  // The target, every frame.
  useEffect(() => {
    if (!step) return;
    let frame = 0;
    let scrolled = false;
    let current: Required<Rect> | null = null;
    const tick = () => {
      const found = findTarget(step) as (Rect & { el?: HTMLElement }) | null;
      const view = { width: window.innerWidth, height: window.innerHeight };
      setViewport((v) => (v.width === view.width && v.height === view.height ? v : view));
      if (found?.el && !scrolled) {
        scrolled = true;
        found.el.scrollIntoView?.({ behavior: "smooth", block: "center", inline: "center" });
      }
      const usable = usableTarget(found, view);
      setTarget((prev) => (sameRect(prev, usable) ? prev : usable ? { left: usable.left, top: usable.top, width: usable.width, height: usable.height, radius: usable.radius } : null));
      if (usable) {
        const to = cutoutOf(usable);
        current = current ? glide(current, to, reducedMotion()) : to;
        setCutout((prev) => (prev && sameRect(prev, current) ? prev : current));
      } else {
        current = null;
        setCutout(null);
      }
      frame = requestAnimationFrame(tick);
    };
    tick();
    return () => cancelAnimationFrame(frame);
  }, [step]);

  useLayoutEffect(() => {
    if (card.current) setCardHeight(card.current.offsetHeight);
  });

  useEffect(() => {
    if (!step) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  });

  if (!chapter || !step) return null;
  const width = step.practice ? PRACTICE_CARD_WIDTH : CARD_WIDTH;
  const place = placeCard(target, { width, height: cardHeight }, viewport, step.placement);
  const last = stepIndex === chapter.steps.length - 1;
  const binding = step.shortcut ? useSettingsStore.getState().settings?.bindings[step.shortcut]?.current_binding : undefined;

  function close() {
    closeTourDialogs();
    useTourStore.getState().stop(false);
  }
  const back = () => {
    closeTourDialogs();
    useTourStore.getState().back();
  };
  const main = () => {
    const store = useTourStore.getState();
    if (step.advanceAction) runAction(step.advanceAction);
    const pickerOpen = useFrameStore.getState().meetingPicker.open;
    if (pickerOpen) useFrameStore.getState().closeMeetingPicker();
    const skipDialog = step.awaitSignal !== undefined && !pickerOpen && chapter.steps[stepIndex + 1]?.requiresDialog === true;
    store.next();
    if (skipDialog && useTourStore.getState().activeChapter === chapter.id) useTourStore.getState().next();
  };

  const awaiting = step.awaitSignal !== undefined;
  return (
    <div className="tour" data-testid="tour" data-chapter={chapter.id} data-step={step.key}>
      <svg className="tour-scrim" width={viewport.width} height={viewport.height} data-testid="tour-scrim">
        {/* Even-odd fill leaves the cut-out unpainted, so that clicks there reach the target. */}
        <path d={scrimPath(viewport, cutout)} fillRule="evenodd" onClick={close} />
        {cutout && !awaiting ? <rect x={cutout.left} y={cutout.top} width={cutout.width} height={cutout.height} rx={cutout.radius} fill="transparent" /> : null}
      </svg>
      <div
        ref={card}
        className="tour-card"
        role="dialog"
        aria-label={t(`onboarding.tour.chapters.${chapter.id}.title`)}
        data-testid="tour-card"
        data-side={place.side}
        style={{ left: place.left, top: place.top, width }}
      >
        {place.pointer !== null && place.side !== "center" ? <span className={`tour-pointer tour-pointer-${place.side}`} style={place.side === "top" || place.side === "bottom" ? { left: place.pointer } : { top: place.pointer }} /> : null}
        <header>
          <span>{t(`onboarding.tour.chapters.${chapter.id}.title`)}</span>
          <span data-testid="tour-count">
            {stepIndex + 1} / {chapter.steps.length}
          </span>
          <button type="button" aria-label={t("onboarding.tour.close")} onClick={close}>
            ×
          </button>
        </header>
        <div className="tour-dots" aria-hidden="true">
          {chapter.steps.map((_, i) => (
            <span key={i} className={i === stepIndex ? "tour-dot tour-dot-on" : "tour-dot"} />
          ))}
        </div>
        <h3>{t(`onboarding.tour.steps.${step.key}.title`)}</h3>
        <p>{t(`onboarding.tour.steps.${step.key}.body`)}</p>
        {step.practice ? (
          <Practice shortcut={step.shortcut} />
        ) : binding ? (
          <p className="tour-keys">
            {t("onboarding.tour.press")}{" "}
            {keyCaps(binding).map((k) => (
              <kbd key={k}>{k}</kbd>
            ))}
          </p>
        ) : null}
        <footer>
          <button type="button" disabled={stepIndex === 0} onClick={back}>
            {t("onboarding.tour.back")}
          </button>
          {step.action ? (
            <button type="button" onClick={() => runAction(step.action!)}>
              {t("onboarding.tour.openIt")}
            </button>
          ) : null}
          <button type="button" className="tour-main" onClick={main}>
            {awaiting ? t("onboarding.tour.skipStep") : last ? t("onboarding.tour.done") : t("onboarding.tour.next")}
          </button>
        </footer>
      </div>
    </div>
  );
}

function sameRect(a: Rect | null, b: Rect | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height && (a.radius ?? 0) === (b.radius ?? 0);
}

function scrimPath(view: { width: number; height: number }, c: Required<Rect> | null): string {
  const outer = `M0 0H${view.width}V${view.height}H0Z`;
  if (!c) return outer;
  const r = Math.max(0, Math.min(c.radius, c.width / 2, c.height / 2));
  const { left: x, top: y, width: w, height: h } = c;
  return `${outer}M${x + r} ${y}H${x + w - r}A${r} ${r} 0 0 1 ${x + w} ${y + r}V${y + h - r}A${r} ${r} 0 0 1 ${x + w - r} ${y + h}H${x + r}A${r} ${r} 0 0 1 ${x} ${y + h - r}V${y + r}A${r} ${r} 0 0 1 ${x + r} ${y}Z`;
}
