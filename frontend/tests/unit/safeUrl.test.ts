import { describe, expect, it } from "vitest";
import { safeImageSrc, safeLinkHref } from "../../src/lib/safeUrl";

describe("link targets", () => {
  it.each([
    ["https://example.org/a?b=1", "https://example.org/a?b=1"],
    ["http://example.org", "http://example.org/"],
    ["mailto:someone@example.org", "mailto:someone@example.org"],
    ["  HTTPS://Example.org/x  ", "https://example.org/x"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["java\tscript:alert(1)", null],
    ["data:text/html,<script>alert(1)</script>", null],
    ["file:///etc/passwd", null],
    ["vbscript:msgbox", null],
    ["tel:+123", null],
    ["/relative/path", null],
    ["#anchor", null],
    ["", null],
  ])("%s → %s", (input, output) => {
    expect(safeLinkHref(input)).toBe(output);
  });
});

describe("image sources", () => {
  it.each([
    ["https://example.org/a.png", "https://example.org/a.png"],
    ["http://example.org/a.png", "http://example.org/a.png"],
    ["data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["asset://localhost/%2Fhome%2Fu%2Fa.png", "asset://localhost/%2Fhome%2Fu%2Fa.png"],
    ["http://asset.localhost/%2Fhome%2Fu%2Fa.png", "http://asset.localhost/%2Fhome%2Fu%2Fa.png"],
    ["data:text/html;base64,PHNjcmlwdD4=", null],
    ["javascript:alert(1)", null],
    ["file:///home/u/a.png", null],
    ["x", null],
    ["blob:https://example.org/uuid", null],
  ])("%s → %s", (input, output) => {
    expect(safeImageSrc(input)).toBe(output);
  });
});
