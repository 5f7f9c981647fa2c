// A folder row as the program lists it, for tests of the rules that work on the folder list.
import type { Folder } from "../../src/gen/types";

export const folder = (id: string, name: string, parent: string | null, kind: Folder["kind"] = "regular"): Folder => ({
  id,
  parent_id: parent,
  name,
  icon: null,
  cover: null,
  cover_position: 0.5,
  position: 0,
  kind,
  created_at: "",
  updated_at: "",
});
