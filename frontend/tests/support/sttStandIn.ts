// A loopback stand-in for an OpenAI-style transcription service: every upload to
// /v1/audio/transcriptions is answered with one fixed text, or with the texts of a list in
// turn (the last one again once the list is used up).
import { createServer } from "node:http";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Program } from "./program";

export interface Upload {
  path: string;
  authorization: string | undefined;
  bytes: number;
}

// Points the program's cloud speech service (the OpenAI-compatible provider) at the stand-in.
export async function pointAtSpeechService(program: Program, stt: SttStandIn): Promise<void> {
  await program.call("change_meeting_stt_base_url_setting", { providerId: "openai_stt", baseUrl: `${stt.url}/v1` });
  await program.call("change_meeting_stt_api_key_setting", { providerId: "openai_stt", apiKey: "stand-in-key" });
}

export class SttStandIn {
  readonly uploads: Upload[] = [];
  // Answers kept back while the test holds them.
  private held: (() => void)[] | null = null;

  private constructor(
    private readonly server: Server,
    readonly url: string,
  ) {}

  static async start(text: string | readonly string[]): Promise<SttStandIn> {
    let standIn: SttStandIn | undefined;
    const texts = typeof text === "string" ? [text] : text;
    let answered = 0;
    const server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on("data", (c: Buffer) => chunks.push(c));
      req.on("end", () => {
        const bytes = chunks.reduce((n, c) => n + c.length, 0);
        standIn?.uploads.push({ path: req.url ?? "", authorization: req.headers.authorization, bytes });
        const answer = () => {
          if (req.method === "POST" && (req.url ?? "").endsWith("/audio/transcriptions")) {
            res.writeHead(200, { "content-type": "application/json" });
            res.end(JSON.stringify({ text: texts[Math.min(answered++, texts.length - 1)] }));
          } else {
            res.writeHead(404, { "content-type": "application/json" });
            res.end(JSON.stringify({ error: { message: "not here" } }));
          }
        };
        if (standIn?.held) standIn.held.push(answer);
        else answer();
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    standIn = new SttStandIn(server, `http://127.0.0.1:${port}`);
    return standIn;
  }

  // Keeps every answer back until the returned function lets them go.
  hold(): () => void {
    this.held = [];
    return () => {
      const waiting = this.held ?? [];
      this.held = null;
      for (const answer of waiting) answer();
    };
  }

  close(): Promise<void> {
    for (const answer of this.held ?? []) answer();
    this.held = null;
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
