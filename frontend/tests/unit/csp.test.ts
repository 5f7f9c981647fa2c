import { describe, expect, it } from "vitest";
import { buildPolicy, contentSecurityPolicy, serviceOrigin } from "../../csp";

const directives = (policy: string) =>
  Object.fromEntries(
    policy.split("; ").map((d) => {
      const [name, ...values] = d.split(" ");
      return [name!, values.join(" ")];
    }),
  );

describe("content-security policy", () => {
  it("is the shipped list for the shipped build", () => {
    expect(buildPolicy({ testBridge: false })).toBe(
      "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; base-uri 'none'; " +
        "img-src 'self' data: blob: asset://localhost https:; media-src 'self' blob: asset://localhost; " +
        "frame-src https://www.youtube.com https://www.youtube-nocookie.com https://player.vimeo.com " +
        "https://www.loom.com https://open.spotify.com; connect-src 'self' asset://localhost",
    );
  });

  it("admits the test bridge's asset origin only in the test build", () => {
    const test = directives(buildPolicy({ testBridge: true }));
    expect(test["img-src"]).toContain("http://asset.localhost");
    expect(test["media-src"]).toContain("http://asset.localhost");
    // The PDF viewer reads its document in byte ranges from there.
    expect(test["connect-src"]).toBe("'self' asset://localhost http://asset.localhost");
    expect(buildPolicy({ testBridge: false })).not.toContain("asset.localhost");
  });

  it.each([
    [{ authUrl: "https://abc.auth.example.com/" }, "'self' asset://localhost https://abc.auth.example.com"],
    [
      { authUrl: "https://auth.example.com/x", helpChatUrl: "https://chat.example.net:8443/widget.js" },
      "'self' asset://localhost https://auth.example.com https://chat.example.net:8443",
    ],
    [{ authUrl: "https://same.example.com", helpChatUrl: "https://same.example.com/y" }, "'self' asset://localhost https://same.example.com"],
    [{ authUrl: "", helpChatUrl: "  " }, "'self' asset://localhost"],
  ])("lets the configured services connect: %j", (hosts, connect) => {
    expect(directives(buildPolicy({ testBridge: false, ...hosts }))["connect-src"]).toBe(connect);
  });

  it.each(["javascript:alert(1)", "not a url", "*", "data:text/plain,x"])(
    "refuses a service address that is no http(s) address: %s",
    (address) => {
      expect(() => serviceOrigin(address)).toThrow(/not a service address/);
      expect(() => contentSecurityPolicy({ assetOrigins: [], connectHosts: [address] })).toThrow();
    },
  );
});
