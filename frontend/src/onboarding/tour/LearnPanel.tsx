// The Learn panel: every chapter with its progress, and the long-form guides inside it; and
// the first-run invitation to the core chapter.
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/ui/Dialog";
import { useFocusReturn } from "../../components/ui/useFocusReturn";
import { useAuthStore } from "../../stores/authStore";
import { CHAPTERS, chapterById, doneCount, guideById, isNewChapter } from "./chapters";
import type { Guide } from "./chapters";
import { useTourStore } from "./tourStore";

export function Invitation() {
  const { t } = useTranslation();
  const visible = useTourStore((s) => s.invitationVisible && s.activeChapter === null);
  const fullName = useAuthStore((s) => s.user?.display_name ?? null);
  const first = fullName?.trim().split(/\s+/)[0];
  const dismiss = () => useTourStore.getState().dismissInvitation();
  return (
    <Dialog
      open={visible}
      onClose={dismiss}
      title={first ? t("onboarding.tour.invitation.titleNamed", { name: first }) : t("onboarding.tour.invitation.title")}
      actions={
        <>
          <button type="button" onClick={dismiss}>
            {t("onboarding.tour.invitation.notNow")}
          </button>
          <button type="button" className="tour-main" onClick={() => useTourStore.getState().startChapter("core")}>
            {t("onboarding.tour.invitation.take")}
          </button>
        </>
      }
    >
      <div data-testid="tour-invitation">
        <p className="ob-eyebrow">{t("onboarding.tour.invitation.eyebrow")}</p>
        <p>{t("onboarding.tour.invitation.body", { count: chapterById("core")!.steps.length })}</p>
        <p className="tour-note">{t("onboarding.tour.invitation.note")}</p>
      </div>
    </Dialog>
  );
}

function GuideView({ guide }: { guide: Guide }) {
  const { t } = useTranslation();
  const base = `onboarding.tour.guides.${guide.id}`;
  const chapter = chapterById(guide.id);
  return (
    <div className="guide" data-testid="guide-view">
      <button type="button" onClick={() => useTourStore.getState().closeGuide()}>
        ← {t("onboarding.tour.learn.allChapters")}
      </button>
      <h2>{t(`${base}.title`)}</h2>
      <p className="tour-note">{t("onboarding.tour.learn.minRead", { count: guide.minutes })}</p>
      <p className="guide-lede">{t(`${base}.lede`)}</p>
      {guide.sections.map((section) => {
        const sk = `${base}.sections.${section.id}`;
        return (
          <section key={section.id} data-icon={section.icon}>
            <h3>{t(`${sk}.title`)}</h3>
            {section.blocks.map((block, i) => {
              if (block.kind === "p") return <p key={i}>{t(`${sk}.${block.key}`)}</p>;
              if (block.kind === "note")
                return (
                  <p key={i} className={`guide-note guide-note-${block.tone}`}>
                    {t(`${sk}.${block.key}`)}
                  </p>
                );
              if (block.kind === "bullets")
                return (
                  <ul key={i}>
                    {block.keys.map((k) => (
                      <li key={k}>{t(`${sk}.bullets.${k}`)}</li>
                    ))}
                  </ul>
                );
              return (
                <ol key={i}>
                  {block.keys.map((k) => (
                    <li key={k}>
                      <strong>{t(`${sk}.steps.${k}.title`)}</strong> {t(`${sk}.steps.${k}.body`)}
                    </li>
                  ))}
                </ol>
              );
            })}
          </section>
        );
      })}
      {chapter ? (
        <footer>
          <button type="button" className="tour-main" onClick={() => useTourStore.getState().startChapter(chapter.id)}>
            {t("onboarding.tour.learn.walkMe")} · {t("onboarding.tour.learn.steps", { count: chapter.steps.length })}
          </button>
        </footer>
      ) : null}
    </div>
  );
}

export function LearnPanel() {
  const { t } = useTranslation();
  const open = useTourStore((s) => s.learnOpen);
  const progress = useTourStore((s) => s.progress);
  const guideId = useTourStore((s) => s.openGuide);
  const guide = guideId ? guideById(guideId) : undefined;
  const panel = useRef<HTMLDivElement>(null);
  useFocusReturn(open, panel);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      const store = useTourStore.getState();
      if (store.openGuide) store.closeGuide();
      else store.setLearnOpen(false);
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [open]);

  if (!open) return null;
  const done = doneCount(progress);
  return createPortal(
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && useTourStore.getState().setLearnOpen(false)}>
      <div ref={panel} className="dialog learn-panel" role="dialog" aria-modal="true" aria-label={t("onboarding.tour.learn.title")} data-testid="learn-panel">
        {guide ? (
          <GuideView guide={guide} />
        ) : (
          <>
            <header className="learn-head">
              <h2 className="dialog-title">{t("onboarding.tour.learn.title")}</h2>
              <span data-testid="learn-count">{t("onboarding.tour.learn.complete", { done, total: CHAPTERS.length })}</span>
              <button type="button" aria-label={t("onboarding.tour.close")} onClick={() => useTourStore.getState().setLearnOpen(false)}>
                ×
              </button>
            </header>
            <ul className="learn-chapters">
              {CHAPTERS.map((c) => {
                const isDone = progress[c.id] === true;
                return (
                  <li key={c.id}>
                    <button type="button" className="learn-chapter" data-chapter={c.id} data-done={isDone || undefined} data-icon={c.icon} onClick={() => useTourStore.getState().startChapter(c.id)}>
                      <span className="learn-title">
                        {t(`onboarding.tour.chapters.${c.id}.title`)}
                        {isNewChapter(c, progress) ? <span className="learn-new">{t("onboarding.tour.learn.new")}</span> : null}
                      </span>
                      <span className="learn-summary">{t(`onboarding.tour.chapters.${c.id}.summary`)}</span>
                      <span className="learn-state">{isDone ? `✓ ${t("onboarding.tour.learn.done")}` : t("onboarding.tour.learn.steps", { count: c.steps.length })}</span>
                    </button>
                    {c.guide ? (
                      <button type="button" className="learn-guide" onClick={() => useTourStore.getState().openGuideFor(c.guide!)}>
                        {t(`onboarding.tour.guides.${c.guide}.title`)}
                      </button>
                    ) : null}
                  </li>
                );
              })}
            </ul>
            {done > 0 ? (
              <button type="button" onClick={() => useTourStore.getState().resetProgress()}>
                {t("onboarding.tour.learn.reset")}
              </button>
            ) : null}
          </>
        )}
      </div>
    </div>,
    document.body,
  );
}
