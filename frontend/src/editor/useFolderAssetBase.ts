// The shell's address of a vault folder ("" the top of the folder tree), through which a page
// shows the files it links relatively; null while it is looked up or when there is none.
import { useEffect, useState } from "react";
import { commands } from "../lib/commands";
import { convertFileSrc } from "../lib/shell";

export function useFolderAssetBase(folderId: string | null | undefined): string | null {
  const [base, setBase] = useState<string | null>(null);
  useEffect(() => {
    setBase(null);
    if (folderId === null || folderId === undefined) return;
    let live = true;
    void commands
      .resolveVaultAsset(folderId === "" ? "folders" : `folders/${folderId}`)
      .then((r) => live && r.status === "ok" && r.data && setBase(convertFileSrc(r.data)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [folderId]);
  return base;
}
