// A speaker's round avatar: initials of the shown name, a colour class from the raw name, and
// the user's own style for "me" and "You".
import { UserIcon } from "lucide-react";
import { isUserSpeaker, speakerColourClass, speakerInitials, speakerLabel } from "../../../meeting/speakers";

export function SpeakerAvatar({ speaker }: { speaker: string | null | undefined }) {
  const user = isUserSpeaker(speaker);
  return (
    <span className={`tr-avatar tr-avatar-c${speakerColourClass(speaker)}${user ? " is-user" : ""}`} aria-hidden="true" data-colour={speakerColourClass(speaker)}>
      {/* The user's own avatar is a person glyph: the initials of "You" would read "YO". */}
      {user ? <UserIcon size={14} /> : speakerInitials(speaker ? speakerLabel(speaker) : "")}
    </span>
  );
}
