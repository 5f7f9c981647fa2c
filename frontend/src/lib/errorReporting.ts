// The main page's global error handlers: every uncaught error and unhandled rejection is
// reported to the back end (`report_frontend_error`), which logs it. The same report repeated
// within five seconds is dropped, so an error in a render loop cannot flood the log.

export interface FrontendErrorReport {
  source: "window_error" | "unhandled_rejection";
  message: string;
  stack: string | null;
  url: string | null;
}

export type ReportFn = (report: FrontendErrorReport) => Promise<unknown>;

export const DEDUP_WINDOW_MS = 5_000;
export const MAX_RECENT_KEYS = 200;
const MESSAGE_LIMIT = 4_000;
const STACK_LIMIT = 8_000;
const URL_LIMIT = 1_000;
const KEY_MESSAGE_PREFIX = 200;
const REASON_JSON_LIMIT = 500;

function cut(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) : text;
}

function cutOrNull(text: unknown, limit: number): string | null {
  return typeof text === "string" && text !== "" ? cut(text, limit) : null;
}

// The message of an uncaught error: the error's own, else the event's, else "Unknown error".
export function errorEventMessage(error: unknown, eventMessage: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof eventMessage === "string" && eventMessage) return eventMessage;
  return "Unknown error";
}

// The message of a rejection: its reason's message, the reason itself when it is a text, else the
// reason as JSON text cut to 500 characters.
export function rejectionMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message || String(reason);
  if (typeof reason === "string") return reason;
  let json: string | undefined;
  try {
    json = JSON.stringify(reason);
  } catch {
    json = undefined;
  }
  return cut(json ?? String(reason), REASON_JSON_LIMIT);
}

export class ErrorReporter {
  private readonly recent = new Map<string, number>();

  constructor(
    private readonly send: ReportFn,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // Sends the report unless the same one went out less than five seconds ago. Returns whether it
  // was sent; a failing send is ignored.
  report(source: FrontendErrorReport["source"], message: string, stack: unknown, url: unknown): boolean {
    const key = `${source}:${message.slice(0, KEY_MESSAGE_PREFIX)}`;
    const at = this.now();
    const last = this.recent.get(key);
    if (last !== undefined && at - last < DEDUP_WINDOW_MS) return false;
    this.recent.set(key, at);
    if (this.recent.size > MAX_RECENT_KEYS) {
      for (const [k, t] of this.recent) {
        if (at - t >= DEDUP_WINDOW_MS) this.recent.delete(k);
      }
    }
    const payload: FrontendErrorReport = {
      source,
      message: cut(message, MESSAGE_LIMIT),
      stack: cutOrNull(stack, STACK_LIMIT),
      url: cutOrNull(url, URL_LIMIT),
    };
    try {
      void this.send(payload).catch(() => undefined);
    } catch {
      // A report that cannot even be started is dropped like a failed one.
    }
    return true;
  }

  recentKeys(): number {
    return this.recent.size;
  }
}

let installed = false;

// Installs the two handlers on `target` once per page.
export function installErrorReporting(send: ReportFn, target: Window = window): ErrorReporter | null {
  if (installed) return null;
  installed = true;
  const reporter = new ErrorReporter(send);
  target.addEventListener("error", (event: ErrorEvent) => {
    const error: unknown = event.error;
    reporter.report(
      "window_error",
      errorEventMessage(error, event.message),
      error instanceof Error ? error.stack : null,
      event.filename,
    );
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    reporter.report(
      "unhandled_rejection",
      rejectionMessage(reason),
      reason instanceof Error ? reason.stack : null,
      target.location?.href ?? null,
    );
  });
  return reporter;
}
