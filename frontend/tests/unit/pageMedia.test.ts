// A page's own pictures and videos are stored as relative links, shown through the folder's
// asset address; a picture only the window holds (a "blob:" address) is never saved.
import { describe, expect, it } from "vitest";
import { mediaLinksForDisplay, mediaLinksForSave, withoutUnkeptImages } from "../../src/editor/mediaLinks";
import { blobImages, mediaFiles } from "../../src/editor/plugins";

const base = `asset://localhost/${encodeURIComponent("/home/ann/.local/share/com.vellumio.desktop/users/anon/vault/folders/Work")}`;

describe("page media links", () => {
  it("turns every form of a file of the folder into the relative link, and back for display", () => {
    const cases = [
      { name: "shown form", stored: "![shot](./shot.png)", saved: `![shot](${base}/shot.png)` },
      { name: "the file's own address", stored: "![shot](./my shot.png)", saved: `![shot](${base}%2Fmy%20shot.png)` },
      { name: "a video", stored: '<video src="./clip.mp4" controls></video>', saved: `<video src="${base}/clip.mp4" controls></video>` },
    ];
    for (const c of cases) {
      expect(mediaLinksForSave(c.saved, base), c.name).toBe(c.stored);
    }
    expect(mediaLinksForDisplay("![shot](./shot.png)", base)).toBe(`![shot](${base}/shot.png)`);
    // Another folder's address and outside pictures stay as they are.
    const other = "![x](asset://localhost/%2Ftmp%2Fx.png) ![y](https://example.com/y.png)";
    expect(mediaLinksForSave(other, base)).toBe(other);
  });

  it("leaves out pictures that only the window holds", () => {
    expect(withoutUnkeptImages("a ![](blob:vellumio-app://localhost/1-2) b")).toBe("a  b");
    expect(withoutUnkeptImages("![k](./kept.png)")).toBe("![k](./kept.png)");
  });

  it("finds a pasted picture among the clipboard's items and in pasted HTML", () => {
    const png = new File([new Uint8Array([137, 80, 78, 71])], "", { type: "image/png" });
    const data = {
      files: [] as File[],
      items: [
        { kind: "string", type: "text/html", getAsFile: () => null },
        { kind: "file", type: "image/png", getAsFile: () => png },
      ],
    } as unknown as DataTransfer;
    expect(mediaFiles(data)).toEqual([png]);
    expect(blobImages('<meta charset="utf-8"><img src="blob:vellumio-app://localhost/ab-12" alt="">')).toEqual([
      "blob:vellumio-app://localhost/ab-12",
    ]);
  });
});
