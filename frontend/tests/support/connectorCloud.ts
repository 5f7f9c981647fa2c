// A loopback stand-in for the product cloud's connector endpoints (node http on 127.0.0.1), as
// the program reaches them through VELLUMIO_API_URL: the list, connect, disconnect and a
// toolkit's tools. A connect hands back an address on this stand-in; the next list still reads
// INITIATED and the one after ACTIVE, as when the user finishes in the browser. A toolkit named
// in `refuseConnect` answers its connect with a server error.
import { createServer } from "node:http";
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface CloudConnector {
  toolkit: string;
  display_name: string;
  auth: string;
  configured: boolean;
  needs_user_api_key: boolean;
  connected_account_id: string | null;
  status: string;
}

export class ConnectorCloud {
  // Every request as "METHOD path?query" with its body, in order.
  readonly requests: { target: string; body: string; authorization: string }[] = [];
  readonly refuseConnect = new Set<string>();
  private server: Server | null = null;
  private port = 0;
  // List reads left before a started connection reads ACTIVE, per toolkit.
  private pending = new Map<string, number>();
  private accounts = 0;

  constructor(readonly connectors: CloudConnector[], readonly tools: Record<string, { slug: string; name: string; description: string }[]> = {}) {}

  static async start(connectors: CloudConnector[], tools?: ConnectorCloud["tools"]): Promise<ConnectorCloud> {
    const cloud = new ConnectorCloud(connectors, tools);
    const server = createServer((req, res) => void cloud.serve(req, res));
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    cloud.port = (server.address() as AddressInfo).port;
    cloud.server = server;
    return cloud;
  }

  base(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  find(toolkit: string): CloudConnector | undefined {
    return this.connectors.find((c) => c.toolkit === toolkit);
  }

  private async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks).toString();
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    this.requests.push({ target: `${req.method} ${url.pathname}${url.search}`, body, authorization: req.headers.authorization ?? "" });
    const send = (status: number, value: unknown) => {
      res.writeHead(status, { "content-type": typeof value === "string" ? "text/plain" : "application/json" });
      res.end(typeof value === "string" ? value : JSON.stringify(value));
    };
    const json = () => {
      try {
        return JSON.parse(body) as Record<string, unknown>;
      } catch {
        return {};
      }
    };
    if (req.method === "GET" && url.pathname === "/api/connectors/list") {
      for (const [toolkit, left] of this.pending) {
        const c = this.find(toolkit)!;
        if (left > 0) {
          c.status = "INITIATED";
          this.pending.set(toolkit, left - 1);
        } else {
          c.status = "ACTIVE";
          c.connected_account_id = `ca_new_${++this.accounts}`;
          this.pending.delete(toolkit);
        }
      }
      return send(200, { toolkits: this.connectors.map((c) => ({ ...c, provisioning: "managed" })) });
    }
    if (req.method === "POST" && url.pathname === "/api/connectors/connect") {
      const toolkit = String(json().toolkit ?? "");
      if (this.refuseConnect.has(toolkit)) return send(502, "provider unavailable");
      if (!this.find(toolkit)) return send(404, "no such toolkit");
      this.pending.set(toolkit, 1);
      return send(200, { redirect_url: `${this.base()}/connect/${toolkit}` });
    }
    if (req.method === "POST" && url.pathname === "/api/connectors/disconnect") {
      const id = json().connected_account_id;
      const c = this.connectors.find((x) => x.connected_account_id === id);
      if (!c) return send(404, "no such account");
      c.connected_account_id = null;
      c.status = "NOT_CONNECTED";
      return send(200, { ok: true });
    }
    if (req.method === "GET" && url.pathname === "/api/connectors/tools") {
      const list = this.tools[url.searchParams.get("toolkit") ?? ""];
      if (!list) return send(404, "no tools");
      return send(200, { tools: list.map((t) => ({ ...t, input_parameters: {} })) });
    }
    send(404, "not found");
  }
}
