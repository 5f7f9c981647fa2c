// Copies through the shell's clipboard: a refused copy is said with the way to copy by hand and
// never counted as done; a link that did not open keeps its notice when copying it fails.
import { beforeEach, describe, expect, it, vi } from "vitest";

const writeText = vi.fn();
vi.mock("../../src/lib/plugins", () => ({ plugins: { clipboardManagerWriteText: (args: { text: string }) => writeText(args) } }));
const toastError = vi.fn();
vi.mock("../../src/components/ui/Toaster", () => ({ toast: { error: (...a: unknown[]) => toastError(...a), success: vi.fn() } }));
vi.mock("../../src/lib/commands", () => ({ commands: {} }));

import { copyText } from "../../src/components/copyText";
import { linkNotOpened } from "../../src/components/openLink";

beforeEach(() => {
  writeText.mockReset();
  toastError.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("copying text", () => {
  it("is done, and says nothing, when the shell's clipboard takes the text", async () => {
    writeText.mockResolvedValue(null);
    expect(await copyText("https://example.test/s/abc")).toBe(true);
    expect(writeText).toHaveBeenCalledWith({ text: "https://example.test/s/abc" });
    expect(toastError).not.toHaveBeenCalled();
  });

  it.each([
    ["an error", new Error("there is no clipboard")],
    ["a refusal's text", "the clipboard's owner did not answer"],
  ])("is not done when the clipboard refuses with %s, and says why and how to copy by hand", async (_, refusal) => {
    writeText.mockRejectedValue(refusal);
    expect(await copyText("words")).toBe(false);
    expect(toastError).toHaveBeenCalledTimes(1);
    const said = toastError.mock.calls[0][0] as string;
    expect(said).toContain(refusal instanceof Error ? refusal.message : refusal);
    expect(said).toContain("Ctrl+C");
  });
});

describe("a link that did not open", () => {
  it("comes back with its copy action when the copy fails, so the link stays to select", async () => {
    writeText.mockRejectedValue(new Error("there is no clipboard"));
    linkNotOpened("https://meet.example.test/abc", "no browser");
    expect(toastError).toHaveBeenCalledTimes(1);
    const notice = toastError.mock.calls[0][1] as { description: string; action: { onClick(): void } };
    expect(notice.description).toBe("https://meet.example.test/abc");
    notice.action.onClick();
    await vi.waitFor(() => expect(toastError).toHaveBeenCalledTimes(3));
    expect(toastError.mock.calls[1][0]).toContain("Ctrl+C");
    expect((toastError.mock.calls[2][1] as { description: string }).description).toBe("https://meet.example.test/abc");
  });
});
