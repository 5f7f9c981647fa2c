// The languages code blocks colour, with their usual short names.
import { createLowlight } from "lowlight";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import css from "highlight.js/lib/languages/css";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import plaintext from "highlight.js/lib/languages/plaintext";

export const lowlight = createLowlight({
  bash, c, cpp, css, go, java, javascript, json, markdown, python, rust, sql, typescript, xml, plaintext,
});
lowlight.registerAlias({
  bash: ["sh", "shell", "zsh"],
  cpp: ["c++", "cc", "hpp"],
  javascript: ["js", "jsx", "mjs"],
  typescript: ["ts", "tsx"],
  python: ["py"],
  rust: ["rs"],
  xml: ["html", "svg"],
  markdown: ["md"],
  go: ["golang"],
  plaintext: ["text", "txt"],
});
