import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, loadEnv } from "vite";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { buildPolicy } from "./csp.ts";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The seven pages, one per kind of window.
export const PAGES = {
  main: here("./index.html"),
  overlay: here("./src/overlay/index.html"),
  "mini-bar": here("./src/mini-bar/index.html"),
  "meeting-banner": here("./src/meeting-banner/index.html"),
  "meeting-recorder": here("./src/meeting-recorder/index.html"),
  "quick-ask": here("./src/quick-ask/index.html"),
  companion: here("./src/companion/index.html"),
};

function escapeAttribute(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}

// Pages that exist only in the test build: fixtures that show one component over the bridge.
const TEST_PAGES = {
  "markdown-fixture": here("./tests/pages/markdown/index.html"),
  "ui-fixture": here("./tests/pages/ui/index.html"),
  "language-fixture": here("./tests/pages/language/index.html"),
  "settings-fixture": here("./tests/pages/settings/index.html"),
  "knowledge-fixture": here("./tests/pages/knowledge/index.html"),
  "local-ai-fixture": here("./tests/pages/local-ai/index.html"),
  "vault-fixture": here("./tests/pages/vault/index.html"),
  "transcript-bench": here("./tests/pages/transcript-bench/index.html"),
};

// Writes the policy into every page's head and beside the pages as csp.txt, which the program's
// asset server sends as the Content-Security-Policy header.
function contentSecurityPolicy(policy: string): Plugin {
  return {
    name: "vellumio-csp",
    apply: "build",
    transformIndexHtml: {
      order: "pre",
      // Right after the charset, before any script or style sheet of the page.
      handler: (html) => {
        const charset = /<meta charset="UTF-8" \/>/;
        if (!charset.test(html)) throw new Error("a page lacks its charset element");
        const meta = `<meta http-equiv="Content-Security-Policy" content="${escapeAttribute(policy)}" />`;
        return html.replace(charset, (m) => `${m}\n    ${meta}`);
      },
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "csp.txt", source: `${policy}\n` });
    },
  };
}

// The PDF renderer's character maps and standard fonts, copied under "/pdfjs/" so that the
// program serves them from its own pages like every other file.
function pdfjsData(): Plugin {
  return {
    name: "vellumio-pdfjs-data",
    apply: "build",
    generateBundle() {
      for (const folder of ["cmaps", "standard_fonts"]) {
        const dir = here(`./node_modules/pdfjs-dist/${folder}/`);
        for (const name of readdirSync(dir)) {
          this.emitFile({ type: "asset", fileName: `pdfjs/${folder}/${name}`, source: readFileSync(`${dir}${name}`) });
        }
      }
    },
  };
}

// The shared chunk: the UI runtime, the stores, the shell client, the command bindings, and the
// i18n library with the English table. Every other language's table stays a chunk of its own,
// loaded when the language is chosen.
const SHARED =
  /[\\/]node_modules[\\/](react|react-dom|scheduler|zustand|i18next|react-i18next|html-parse-stringify|void-elements)[\\/]|[\\/]src[\\/](lib|gen|i18n)[\\/](?!locales[\\/](?!en\.json))/;

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, here("."), "VITE_");
  // Only the test build (`vite build --mode test`) accepts the test bridge; no environment
  // variable can put it into a shipped build.
  const testBridge = mode === "test";
  // The sign-in service (address and publishable key) and the sign-in page are build settings;
  // the test build points them at hosts the browser tests route to their loopback stand-ins.
  const services = testBridge
    ? {
        VITE_AUTH_URL: "http://auth.localhost",
        VITE_AUTH_PUBLISHABLE_KEY: "test-publishable-key",
        VITE_SIGN_IN_URL: "http://signin.localhost/auth",
        // No widget key: a browser test that wants the chat gives the page one itself.
        VITE_HELP_CHAT_KEY: "",
        VITE_HELP_CHAT_URL: "http://helpchat.localhost",
        VITE_HELP_CENTER_URL: "https://docs.vellumio.com/",
        VITE_SUPPORT_EMAIL: "support@vellumio.com",
      }
    : {
        VITE_AUTH_URL: env.VITE_AUTH_URL ?? "",
        VITE_AUTH_PUBLISHABLE_KEY: env.VITE_AUTH_PUBLISHABLE_KEY ?? "",
        VITE_SIGN_IN_URL: env.VITE_SIGN_IN_URL ?? "",
        // The help chat (off unless a widget key is set), the help center and the support
        // address; empty values take the front-end's defaults.
        VITE_HELP_CHAT_KEY: env.VITE_HELP_CHAT_KEY ?? "",
        VITE_HELP_CHAT_URL: env.VITE_HELP_CHAT_URL ?? "",
        VITE_HELP_CENTER_URL: env.VITE_HELP_CENTER_URL ?? "",
        VITE_SUPPORT_EMAIL: env.VITE_SUPPORT_EMAIL ?? "",
      };
  const policy = buildPolicy({
    testBridge,
    authUrl: services.VITE_AUTH_URL,
    helpChatUrl: services.VITE_HELP_CHAT_URL,
  });
  return {
    // Absolute asset addresses: the main page is also served for unknown paths ("/no/such"),
    // from where relative module addresses would not resolve.
    base: "/",
    plugins: [react(), contentSecurityPolicy(policy), pdfjsData()],
    define: {
      // A literal in every build, so that the shipped bundle drops the test bridge entirely.
      "import.meta.env.VITE_TEST_BRIDGE": JSON.stringify(testBridge ? "1" : ""),
      ...Object.fromEntries(
        Object.entries(services).map(([k, v]) => [`import.meta.env.${k}`, JSON.stringify(v)]),
      ),
    },
    server: { port: 1420, strictPort: true },
    build: {
      outDir: testBridge ? "dist-test" : "dist",
      emptyOutDir: true,
      target: "es2022",
      // Fonts and images stay files: the policy allows no inline data for fonts.
      assetsInlineLimit: 0,
      rolldownOptions: {
        input: testBridge ? { ...PAGES, ...TEST_PAGES } : PAGES,
        output: {
          codeSplitting: {
            groups: [{ name: "shared", test: SHARED }],
          },
        },
      },
    },
  };
});
