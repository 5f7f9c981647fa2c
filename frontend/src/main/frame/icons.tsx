// The glyphs the frame draws, by their icon-set names, from the icon set the pages ship; an
// unknown name draws a plain circle.
import type { LucideIcon } from "lucide-react";
import {
  BugIcon,
  ChevronDownIcon,
  ChevronRightIcon,
  CircleIcon,
  FileTextIcon,
  FolderIcon,
  GraduationCapIcon,
  HouseIcon,
  KeyboardIcon,
  LifeBuoyIcon,
  MicIcon,
  PlusIcon,
  RepeatIcon,
  SearchIcon,
  SettingsIcon,
  SparklesIcon,
  UserIcon,
  UsersIcon,
  VideoIcon,
} from "lucide-react";

const GLYPHS: Record<string, LucideIcon> = {
  search: SearchIcon,
  mic: MicIcon,
  keyboard: KeyboardIcon,
  plus: PlusIcon,
  video: VideoIcon,
  "file-text": FileTextIcon,
  sparkles: SparklesIcon,
  "chevron-right": ChevronRightIcon,
  "chevron-down": ChevronDownIcon,
  home: HouseIcon,
  folder: FolderIcon,
  repeat: RepeatIcon,
  users: UsersIcon,
  user: UserIcon,
  "graduation-cap": GraduationCapIcon,
  "life-buoy": LifeBuoyIcon,
  settings: SettingsIcon,
  bug: BugIcon,
  circle: CircleIcon,
};

export function Icon({ name, size = 16 }: { name: string; size?: number }) {
  const Glyph = GLYPHS[name] ?? CircleIcon;
  return <Glyph className="icon" size={size} strokeWidth={2} aria-hidden="true" data-icon={name} />;
}
