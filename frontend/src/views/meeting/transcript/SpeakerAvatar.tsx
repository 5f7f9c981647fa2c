// A speaker's round avatar: initials of the shown name, a colour class from the raw name, and
// the user's own style for "me" and "You".
import { isUserSpeaker, speakerColourClass, speakerInitials, speakerLabel } from "../../../meeting/speakers";

export function SpeakerAvatar({ speaker }: { speaker: string | null | undefined }) {
  const user = isUserSpeaker(speaker);
  return (
    <span className={`tr-avatar tr-avatar-c${speakerColourClass(speaker)}${user ? " is-user" : ""}`} aria-hidden="true" data-colour={speakerColourClass(speaker)}>
      {speakerInitials(speaker ? speakerLabel(speaker) : "")}
    </span>
  );
}
