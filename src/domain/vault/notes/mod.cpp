// The member lists of the folder and note records (and of the records that flatten them) name
// every member.
#include "vault/notes/mod.h"

#include <boost/pfr.hpp>

#include "vault/folders/folder_ops.h"
#include "vault/notes/notes.h"

namespace vellumio::vault {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(Folder);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(Note);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TreeFolder);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(NoteWithContent);

}  // namespace vellumio::vault
