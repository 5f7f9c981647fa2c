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

// Does all owed work now, then what it brought about (an edit handed on becomes a save that is
// owed in its turn), until nothing is owed or `rounds` have passed. A holder whose work throws
// or fails still lets the others land.
export async function settleOwed(rounds = 4): Promise<void> {
  for (let i = 0; i < rounds && owed.size > 0; i++) {
    await Promise.allSettled([...owed].map(async ({ work }) => work()));
  }
}
