// What a page still owes the vault: an edit waiting for its typing pause, a save waiting or on
// its way. A holder marks itself while it owes something; before the program ends the shell asks
// each page to settle and waits (a few seconds at most) for the writes to land, so that a quit
// right after the last keystroke loses nothing.
export type OwedWork = () => unknown;

const owed = new Set<{ work: OwedWork }>();

// A mark for one holder: `mark(true)` while it owes something, `mark(false)` once it does not.
// Settling runs `work`, which writes what is owed and resolves when it has landed.
export function owing(work: OwedWork): (owes: boolean) => void {
  const entry = { work };
  return (owes) => {
    if (owes) owed.add(entry);
    else owed.delete(entry);
  };
}

// True while some holder of this page owes a write.
export function anythingOwed(): boolean {
  return owed.size > 0;
}

// The commands a page sends while it settles (a field being edited commits as it is left),
// waited for with what is owed.
let sentWhileSettling: Set<Promise<unknown>> | null = null;

// Hands back `command`, noted when it is sent while the page settles.
export function begun<T>(command: Promise<T>): Promise<T> {
  sentWhileSettling?.add(command);
  return command;
}

// Does all owed work now, then what it brought about (an edit handed on becomes a save that is
// owed in its turn), until nothing is owed or `rounds` have passed. The field being edited is
// left first, as a click elsewhere would leave it, so that what it commits on leaving is sent
// and waited for too. A holder whose work throws or fails still lets the others land.
export async function settleOwed(rounds = 4): Promise<void> {
  const sent = (sentWhileSettling = new Set());
  try {
    if (typeof document !== "undefined" && document.activeElement instanceof HTMLElement) document.activeElement.blur();
    for (let i = 0; i < rounds && (owed.size > 0 || sent.size > 0); i++) {
      const commands = [...sent];
      sent.clear();
      await Promise.allSettled([...commands, ...[...owed].map(async ({ work }) => work())]);
    }
  } finally {
    sentWhileSettling = null;
  }
}
