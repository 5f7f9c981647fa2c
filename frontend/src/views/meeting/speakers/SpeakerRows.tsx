// One row per speaker of the review, in the order the back end gave them: a sample to play, and
// a confirmation, a recognised name or the person picker.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { PauseIcon, PlayIcon } from "lucide-react";
import { speakerColourClass, speakerInitials } from "../../../meeting/speakers";
import { PersonPicker } from "./PersonPicker";
import { confirmedPerson, matchedTextKey, speakerNumber } from "./reviewRules";
import type { ReviewEntry } from "./reviewRules";
import type { SpeakerReviewHandle } from "./useSpeakerReview";
import type { SamplePlayer } from "./useSamplePlayer";

function useLabel() {
  const { t } = useTranslation();
  return (label: string) => {
    const n = speakerNumber(label);
    return n === null ? label : t("speakerReview.speakerLabel", { num: n });
  };
}

function Row({ entry, review, player }: { entry: ReviewEntry; review: SpeakerReviewHandle; player: SamplePlayer }) {
  const { t } = useTranslation();
  const labelOf = useLabel();
  const [changing, setChanging] = useState(false);
  const busy = review.busy.has(entry.label);
  const label = labelOf(entry.label);
  const playing = player.playing === entry.label;

  const pick = async (person: Parameters<SpeakerReviewHandle["assign"]>[1]) => {
    if (await review.assign(entry, person)) setChanging(false);
  };

  let body;
  if (entry.state === "matched" && !changing) {
    body = (
      <>
        <span className="sr-muted" data-testid="speaker-matched">
          {matchedTextKey(entry.source) === "speakerReview.recognisedByVoice"
            ? t("speakerReview.recognisedByVoice", { name: entry.suggestedName ?? label })
            : matchedTextKey(entry.source) === "speakerReview.namedByYou"
              ? t("speakerReview.namedByYou", { name: entry.suggestedName ?? label })
              : t("speakerReview.namedFromMeeting", { name: entry.suggestedName ?? label })}
        </span>
        <button type="button" className="btn btn-small" disabled={busy} onClick={() => setChanging(true)}>
          {t("speakerReview.change")}
        </button>
      </>
    );
  } else if (entry.state === "uncertain" && !changing) {
    const person = confirmedPerson(entry);
    body = (
      <>
        <span>{t("speakerReview.uncertainQuestion", { label, name: entry.suggestedName ?? "" })}</span>
        <button type="button" className="btn btn-small" data-testid="speaker-yes" disabled={busy} onClick={() => person && void review.assign(entry, person)}>
          {busy ? t("speakerReview.saving") : t("speakerReview.yes")}
        </button>
        <button type="button" className="btn btn-small" disabled={busy} onClick={() => setChanging(true)}>
          {t("speakerReview.no")}
        </button>
      </>
    );
  } else {
    body = (
      <>
        <PersonPicker invitees={review.review?.attendeeSuggestions ?? []} disabled={busy} label={label} onPick={(p) => void pick(p)} />
        {busy ? <span className="sr-muted" data-testid="speaker-saving">{t("speakerReview.saving")}</span> : null}
      </>
    );
  }

  return (
    <li className="sr-row" data-testid="speaker-row" data-label={entry.label} data-state={entry.state} data-busy={busy ? "true" : "false"}>
      <div className="sr-row-head">
        <span className={`sr-avatar sr-avatar-${speakerColourClass(entry.label)}`} aria-hidden="true">
          {speakerInitials(label)}
        </span>
        <strong className="sr-row-label">{label}</strong>
        <button
          type="button"
          className="sr-play"
          data-testid="speaker-play"
          data-playing={playing ? "true" : "false"}
          aria-label={t("speakerReview.playAria", { label })}
          title={t("speakerReview.playAria", { label })}
          disabled={!player.url || busy}
          onClick={() => player.toggle(entry)}
        >
          {playing ? <PauseIcon size={14} /> : <PlayIcon size={14} />}
        </button>
      </div>
      <div className="sr-row-body">{body}</div>
    </li>
  );
}

export function SpeakerRows({ review, player }: { review: SpeakerReviewHandle; player: SamplePlayer }) {
  const entries = review.review?.entries ?? [];
  return (
    <>
      {review.error ? (
        <p className="sr-error" role="alert" data-testid="speaker-review-error">
          {review.error}
        </p>
      ) : null}
      <ul className="sr-rows">
        {entries.map((entry) => (
          <Row key={entry.label} entry={entry} review={review} player={player} />
        ))}
      </ul>
      <audio ref={player.attach} src={player.url ?? undefined} preload="none" hidden data-testid="speaker-sample-audio" />
    </>
  );
}
