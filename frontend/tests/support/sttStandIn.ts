// A loopback stand-in for an OpenAI-style transcription service: every upload to
// /v1/audio/transcriptions is answered with one fixed text.
import { createServer } from "node:http";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface Upload {
  path: string;
  authorization: string | undefined;
  bytes: number;
}

export class SttStandIn {
  readonly uploads: Upload[] = [];

  private constructor(
    private readonly server: Server,
    readonly url: string,
  ) {}

  static async start(text: string): Promise<SttStandIn> {
    let standIn: SttStandIn | undefined;
    const server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on("data", (c: Buffer) => chunks.push(c));
      req.on("end", () => {
        const bytes = chunks.reduce((n, c) => n + c.length, 0);
        standIn?.uploads.push({ path: req.url ?? "", authorization: req.headers.authorization, bytes });
        if (req.method === "POST" && (req.url ?? "").endsWith("/audio/transcriptions")) {
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify({ text }));
        } else {
          res.writeHead(404, { "content-type": "application/json" });
          res.end(JSON.stringify({ error: { message: "not here" } }));
        }
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    standIn = new SttStandIn(server, `http://127.0.0.1:${port}`);
    return standIn;
  }

  close(): Promise<void> {
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
