// A loopback stand-in (node http on 127.0.0.1) for the server the program downloads speech
// models from: files below "/models", byte ranges honoured, and a gate that stops an answer at a
// chosen byte until the test opens it, so a download can be caught midway without timing.
import { createServer } from "node:http";
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export class ModelFileStandIn {
  private readonly files = new Map<string, Buffer>();
  // Every request's file and the first byte it asked for.
  readonly requests: { file: string; from: number }[] = [];
  private gateAt: number | null = null;
  private opened: Promise<void> = Promise.resolve();
  private open: () => void = () => {};
  // Settles once a held answer has handed its first part to the connection.
  sent: Promise<void> = Promise.resolve();
  private markSent: () => void = () => {};

  private constructor(
    private readonly server: Server,
    private readonly port: number,
  ) {}

  static async start(): Promise<ModelFileStandIn> {
    let self: ModelFileStandIn | null = null;
    const server = createServer((req, res) => void self?.serve(req, res));
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    self = new ModelFileStandIn(server, (server.address() as AddressInfo).port);
    return self;
  }

  // The address the program is pointed at (VELLUMIO_API_URL).
  baseUrl(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  serveFile(name: string, body: Buffer): void {
    this.files.set(name, body);
  }

  // Answers stop after byte `at` (the head is sent at once) until `release` is called.
  holdAt(at: number): void {
    this.gateAt = at;
    this.opened = new Promise<void>((resolve) => (this.open = resolve));
    this.sent = new Promise<void>((resolve) => (this.markSent = resolve));
  }

  release(): void {
    this.gateAt = null;
    this.open();
  }

  private async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const name = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname.replace(/^\/models\//, ""));
    const body = this.files.get(name);
    if (!body || req.method !== "GET") {
      res.writeHead(404).end();
      return;
    }
    const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
    const from = range ? Number(range[1]) : 0;
    this.requests.push({ file: name, from });
    if (from >= body.length) {
      res.writeHead(416, { "content-range": `bytes */${body.length}` }).end();
      return;
    }
    const headers: Record<string, string | number> = { "content-type": "application/octet-stream", "content-length": body.length - from };
    if (range) headers["content-range"] = `bytes ${from}-${body.length - 1}/${body.length}`;
    res.writeHead(range ? 206 : 200, headers);
    res.flushHeaders();
    const gate = this.gateAt;
    if (gate !== null && gate >= from) {
      if (gate > from) res.write(body.subarray(from, gate), () => this.markSent());
      else this.markSent();
      const waiting = this.opened;
      await waiting;
      if (res.destroyed) return;
      res.end(body.subarray(gate));
      return;
    }
    res.end(body.subarray(from));
  }

  stop(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise<void>((resolve) => this.server.close(() => resolve()));
  }
}
