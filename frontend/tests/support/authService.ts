// A loopback stand-in for the hosted sign-in service (node http on 127.0.0.1): the token
// endpoint (refresh and code exchange), the user and the logout endpoints the client calls, and
// a "down" mode in which nothing listens on its port. Also plays the sign-in page: given the
// address the program opened, it hands a new session to the program's loopback listener with the
// state it was given, as the real page does.
import { createServer, request } from "node:http";
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface StandInUser {
  id: string;
  email: string;
  full_name: string;
}

const b64url = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64url");

// A token shaped like the service's (a JWT; the signature is not checked by the client).
export function accessToken(user: StandInUser, n: number): string {
  const exp = Math.floor(Date.now() / 1000) + 3600;
  return `${b64url({ alg: "HS256", typ: "JWT" })}.${b64url({ sub: user.id, email: user.email, exp, n, role: "authenticated" })}.c2ln`;
}

export class AuthStandIn {
  // Every request as path with query, in order.
  readonly requests: string[] = [];
  readonly user: StandInUser = { id: "user-42", email: "ada@example.com", full_name: "Ada Lovelace" };
  private server: Server | null = null;
  private port = 0;
  private issued = 0;
  private readonly access = new Set<string>();
  private readonly refresh = new Set<string>();
  private readonly codes = new Set<string>();

  static async start(): Promise<AuthStandIn> {
    const s = new AuthStandIn();
    await s.up();
    return s;
  }

  // Where the service answers, or null while it is down.
  base(): string | null {
    return this.server ? `http://127.0.0.1:${this.port}` : null;
  }

  // Starts listening (again, on the same port once it had one).
  async up(): Promise<void> {
    if (this.server) return;
    const server = createServer((req, res) => void this.serve(req, res));
    await new Promise<void>((resolve) => server.listen(this.port, "127.0.0.1", resolve));
    this.port = (server.address() as AddressInfo).port;
    this.server = server;
  }

  // Stops listening: connections are refused.
  async down(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  // A session the service knows: its access and refresh tokens.
  mint(): { access_token: string; refresh_token: string } {
    this.issued += 1;
    const access_token = accessToken(this.user, this.issued);
    const refresh_token = `refresh-${this.issued}`;
    this.access.add(access_token);
    this.refresh.add(refresh_token);
    return { access_token, refresh_token };
  }

  // A code the token endpoint exchanges for a session.
  code(): string {
    const code = `code-${this.codes.size + 1}`;
    this.codes.add(code);
    return code;
  }

  private userJson() {
    return {
      id: this.user.id,
      aud: "authenticated",
      role: "authenticated",
      email: this.user.email,
      app_metadata: { provider: "google" },
      user_metadata: { full_name: this.user.full_name, avatar_url: "https://example.com/ada.png" },
      created_at: "2026-01-01T00:00:00Z",
    };
  }

  private sessionJson() {
    const { access_token, refresh_token } = this.mint();
    return {
      access_token,
      refresh_token,
      token_type: "bearer",
      expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      user: this.userJson(),
    };
  }

  private async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    this.requests.push(`${req.method} ${url.pathname}${url.search}`);
    const send = (status: number, body?: unknown) => {
      res.writeHead(status, {
        "content-type": "application/json",
        "access-control-allow-origin": "*",
        "access-control-allow-headers": "*",
        "access-control-allow-methods": "GET, POST, PUT, OPTIONS",
      });
      res.end(body === undefined ? "" : JSON.stringify(body));
    };
    if (req.method === "OPTIONS") return send(204);
    let body: Record<string, unknown> = {};
    try {
      body = chunks.length ? (JSON.parse(Buffer.concat(chunks).toString()) as Record<string, unknown>) : {};
    } catch {
      return send(400, { error: "invalid_request" });
    }
    const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
    if (url.pathname === "/auth/v1/token" && req.method === "POST") {
      const grant = url.searchParams.get("grant_type");
      if (grant === "refresh_token" && this.refresh.delete(String(body.refresh_token))) return send(200, this.sessionJson());
      if (grant === "pkce" && this.codes.delete(String(body.auth_code))) return send(200, this.sessionJson());
      return send(400, { error: "invalid_grant", error_description: "Invalid Refresh Token or code" });
    }
    if (url.pathname === "/auth/v1/user" && req.method === "GET") {
      if (this.access.has(bearer)) return send(200, this.userJson());
      return send(401, { code: 401, error_code: "bad_jwt", msg: "invalid JWT" });
    }
    if (url.pathname === "/auth/v1/logout" && req.method === "POST") {
      this.access.delete(bearer);
      return send(204);
    }
    send(404, { error: "not_found" });
  }

  // What the sign-in page does once the user signed in: posts a new session with the state of
  // the address it was opened with to the program's loopback listener. Answers the status.
  async completeSignIn(signInAddress: string, state?: string): Promise<number> {
    const url = new URL(signInAddress);
    const port = Number(url.searchParams.get("port"));
    const body = JSON.stringify({ ...this.mint(), state: state ?? url.searchParams.get("state") ?? "" });
    return new Promise((resolve, reject) => {
      const req = request(
        { host: "127.0.0.1", port, path: "/auth/callback", method: "POST", headers: { "content-type": "application/json" } },
        (res) => {
          res.resume();
          res.on("end", () => resolve(res.statusCode ?? 0));
        },
      );
      req.on("error", reject);
      req.end(body);
    });
  }
}
