// The problem report's text and its e-mail fallback, as pure functions of what the report has.
import type { SupportDiagnostics } from "../gen/types";

export interface ReportParts {
  // The panel's topic text (its subtitle), when the report was opened for one.
  topicText: string | null;
  description: string;
  diagnostics: SupportDiagnostics | null;
  // The log lines attached (the box ticked and lines found), else null.
  log: string[] | null;
  // The address the uploaded log is found at, when the upload gave one.
  logReference: string | null;
}

export function diagnosticsLines(d: SupportDiagnostics): string[] {
  const os = [d.os_name, d.os_version, d.os_edition ? `(${d.os_edition})` : null, d.arch].filter((x) => x !== null && x !== "").join(" ");
  const lines = [
    `App: ${d.app_version}`,
    `OS: ${os}`,
    `Device: ${d.cpu_brand}, ${d.total_memory_mb} MB`,
    `Device ID: ${d.device_id}`,
    `Dictation: ${d.dictation_stt_provider_id} / ${d.selected_model}`,
    `Meetings: ${d.meeting_stt_provider_id} / ${d.meeting_transcription_model || d.selected_model}`,
    `Microphone: ${d.selected_microphone || "default"} (permission: ${d.microphone_permission ? "granted" : "denied"})`,
  ];
  if (d.locale) lines.push(`Locale: ${d.locale}`);
  if (d.debug_mode) lines.push("Debug mode: on");
  return lines;
}

// A fence longer than any run of backticks inside the log, so a log line cannot close it.
function fenceFor(lines: readonly string[]): string {
  let longest = 0;
  for (const line of lines) for (const run of line.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return "`".repeat(Math.max(3, longest + 1));
}

export function composeReport(parts: ReportParts): string {
  const blocks: string[] = [];
  const user = parts.topicText ? `${parts.topicText}\n\n${parts.description}` : parts.description;
  if (user.trim() !== "") blocks.push(user.trim());
  const tail: string[] = [];
  if (parts.diagnostics) tail.push(["---", ...diagnosticsLines(parts.diagnostics)].join("\n"));
  if (parts.logReference) tail.push(`Log: ${parts.logReference}`);
  else if (parts.log && parts.log.length > 0) {
    const fence = fenceFor(parts.log);
    tail.push(["Recent log:", fence, ...parts.log, fence].join("\n"));
  }
  return [...blocks, ...tail].join("\n\n");
}

// The mail application's address of a report: to the support address, subject and body
// URL-encoded.
export function mailtoAddress(to: string, subject: string, body: string): string {
  return `mailto:${to}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
