// Loopback stand-ins (node http on 127.0.0.1) for the language-model peers the program talks to:
// an OpenAI-compatible chat-completions service answering from a script (plain JSON, or
// server-sent events when the request asks for a stream), and a local Ollama runtime with its
// version, show and streamed pull endpoints.
import { createServer } from "node:http";
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import type { Program } from "./program";

type Body = Record<string, any>;

async function readBody(req: IncomingMessage): Promise<Body> {
  const chunks: Buffer[] = [];
  for await (const c of req) chunks.push(c as Buffer);
  try {
    return chunks.length ? (JSON.parse(Buffer.concat(chunks).toString()) as Body) : {};
  } catch {
    return {};
  }
}

async function listen(server: Server): Promise<number> {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return (server.address() as AddressInfo).port;
}

async function close(server: Server): Promise<void> {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
}

// One scripted model answer.
export type ModelReply =
  | { text: string }
  | { calls: { name: string; arguments: Record<string, unknown> }[] }
  // Keeps the request open until the promise settles, then answers with its value.
  | { wait: Promise<ModelReply> };

// The last message of a request: who spoke and what was said.
export function lastMessage(body: Body): { role: string; content: string } {
  const m = (body.messages as Body[] | undefined)?.at(-1) ?? {};
  return { role: String(m.role ?? ""), content: typeof m.content === "string" ? m.content : JSON.stringify(m.content ?? "") };
}

// The text of a request's first (system) message, as JSON, for scripts that answer by the task.
export function systemText(body: Body): string {
  return JSON.stringify((body.messages as { content: unknown }[] | undefined)?.[0]?.content ?? "");
}

// Points the program's language model (model "m1" of the custom provider) at the stand-in.
export async function pointAtChatModel(program: Program, model: ChatModelStandIn): Promise<void> {
  await program.call("change_post_process_base_url_setting", { providerId: "custom", baseUrl: model.baseUrl() });
  await program.call("change_post_process_model_setting", { providerId: "custom", model: "m1" });
  await program.call("set_post_process_provider", { providerId: "custom" });
}

export class ChatModelStandIn {
  readonly bodies: Body[] = [];
  private script: (body: Body) => ModelReply = () => ({ text: "no script" });
  private calls = 0;

  private constructor(
    private readonly server: Server,
    private readonly port: number,
  ) {}

  static async start(): Promise<ChatModelStandIn> {
    let self: ChatModelStandIn | null = null;
    const server = createServer((req, res) => void self?.serve(req, res));
    const port = await listen(server);
    self = new ChatModelStandIn(server, port);
    return self;
  }

  // The base address a provider entry points at.
  baseUrl(): string {
    return `http://127.0.0.1:${this.port}/v1`;
  }

  answer(script: (body: Body) => ModelReply): void {
    this.script = script;
  }

  private async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await readBody(req);
    if (!req.url?.endsWith("/chat/completions")) {
      res.writeHead(404).end();
      return;
    }
    this.bodies.push(body);
    let reply = this.script(body);
    while ("wait" in reply) reply = await reply.wait;
    const message =
      "text" in reply
        ? { role: "assistant", content: reply.text }
        : {
            role: "assistant",
            content: null,
            tool_calls: reply.calls.map((c) => ({
              id: `call-${++this.calls}`,
              type: "function",
              function: { name: c.name, arguments: JSON.stringify(c.arguments) },
            })),
          };
    if (body.stream === true) {
      res.writeHead(200, { "content-type": "text/event-stream" });
      const delta =
        "text" in reply
          ? { role: "assistant", content: reply.text }
          : { role: "assistant", tool_calls: message.tool_calls!.map((t, index) => ({ index, ...t })) };
      const finish = "text" in reply ? "stop" : "tool_calls";
      res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`);
      res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: finish }] })}\n\n`);
      res.end("data: [DONE]\n\n");
      return;
    }
    res.writeHead(200, { "content-type": "application/json" });
    res.end(
      JSON.stringify({
        choices: [{ index: 0, message, finish_reason: "text" in reply ? "stop" : "tool_calls" }],
        usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 },
      }),
    );
  }

  stop(): Promise<void> {
    return close(this.server);
  }
}

// One line of a pull's answer.
export interface PullLine {
  status: string;
  completed?: number;
  total?: number;
  error?: string;
}

export class OllamaStandIn {
  // The models the runtime has.
  readonly models = new Set<string>();
  readonly pulls: string[] = [];
  // Lines a pull sends, in order, each sent when the test pushes it; `endPull` ends the answer.
  private pullQueue: ((line: PullLine | null) => void) | null = null;
  private waitingLines: (PullLine | null)[] = [];

  private constructor(
    private readonly server: Server,
    private readonly port: number,
  ) {}

  static async start(): Promise<OllamaStandIn> {
    let self: OllamaStandIn | null = null;
    const server = createServer((req, res) => void self?.serve(req, res));
    const port = await listen(server);
    self = new OllamaStandIn(server, port);
    return self;
  }

  baseUrl(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  // Sends one line of the running (or next) pull's answer; null ends it.
  push(line: PullLine | null): void {
    if (this.pullQueue) this.pullQueue(line);
    else this.waitingLines.push(line);
  }

  private async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await readBody(req);
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const json = (status: number, value: unknown) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(value));
    };
    if (path === "/api/version" && req.method === "GET") return json(200, { version: "0.9.0" });
    // The OpenAI-compatible list the program reads the installed models from.
    if ((path === "/v1/models" || path === "/models") && req.method === "GET") {
      return json(200, { object: "list", data: [...this.models].map((id) => ({ id, object: "model" })) });
    }
    if (path === "/api/show" && req.method === "POST") {
      const name = String(body.model ?? body.name ?? "");
      return this.models.has(name) ? json(200, { modelfile: "", details: {} }) : json(404, { error: `model '${name}' not found` });
    }
    if (path === "/api/pull" && req.method === "POST") {
      const name = String(body.model ?? body.name ?? "");
      this.pulls.push(name);
      res.writeHead(200, { "content-type": "application/x-ndjson" });
      await new Promise<void>((resolve) => {
        const send = (line: PullLine | null) => {
          if (line === null) {
            this.pullQueue = null;
            res.end();
            resolve();
            return;
          }
          if (line.status === "success") this.models.add(name);
          res.write(`${JSON.stringify(line)}\n`);
        };
        this.pullQueue = send;
        const early = this.waitingLines;
        this.waitingLines = [];
        for (const l of early) send(l);
      });
      return;
    }
    json(404, { error: "not found" });
  }

  stop(): Promise<void> {
    return close(this.server);
  }
}
