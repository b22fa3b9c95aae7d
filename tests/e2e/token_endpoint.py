"""A fake OAuth 2.0 token endpoint over TLS that checks what it gets the
way the providers do: client secrets, client assertions and service
account assertions (with PyJWT), refresh tokens that rotate."""

import json
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt

CLIENT_ID = "app-1234"
CLIENT_SECRET = "client-secret-5678"
MAILBOX = "box@example.com"
SERVICE_ACCOUNT = "robot@project.iam.gserviceaccount.com"


class TokenEndpoint:
    def __init__(self, certs, public_key=None, cert="server.pem", key="server.key"):
        self.public_key = public_key  # checks client and service assertions
        self.refresh_tokens = set()   # the ones it takes
        self.rotate = False
        self.expires_in = 3600
        self.faults = []              # (status, headers, body) answered next
        self.delay = 0                # seconds before each answer
        self.requests = []            # every form it got
        self.issued = []
        self.thumbprint = None
        self.lock = threading.Lock()
        endpoint = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
                status, headers, body = endpoint.answer(form)
                if endpoint.delay:
                    time.sleep(endpoint.delay)
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(certs / cert, certs / key)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.url = f"https://localhost:{self.server.server_address[1]}/token"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def refusal(self, error, description="", status=400):
        body = {"error": error}
        if description:
            body["error_description"] = description
        return status, {"Content-Type": "application/json"}, json.dumps(body).encode()

    def answer(self, form):
        with self.lock:
            self.requests.append(form)
            if self.faults:
                return self.faults.pop(0)
            grant = form.get("grant_type")
            if grant == "urn:ietf:params:oauth:grant-type:jwt-bearer":
                claims = jwt.decode(form["assertion"], self.public_key,
                                    algorithms=["RS256"], audience=self.url)
                if claims["iss"] != SERVICE_ACCOUNT or claims["sub"] != MAILBOX or \
                        claims["scope"] != "https://mail.google.com/":
                    return self.refusal("unauthorized_client", "Client is unauthorized")
                return self.issue(None)
            if form.get("client_id") != CLIENT_ID:
                return self.refusal("invalid_client", "AADSTS700016: unknown app")
            if "client_assertion" in form:
                header = jwt.get_unverified_header(form["client_assertion"])
                claims = jwt.decode(form["client_assertion"], self.public_key,
                                    algorithms=["RS256"], audience=self.url)
                if header.get("x5t#S256") != self.thumbprint or \
                        claims["iss"] != CLIENT_ID or claims["sub"] != CLIENT_ID or \
                        not claims.get("jti") or claims["exp"] - claims["nbf"] > 600:
                    return self.refusal("invalid_client", "AADSTS700027: bad assertion")
            elif form.get("client_secret") != CLIENT_SECRET:
                return self.refusal("invalid_client",
                                    "AADSTS7000215: Invalid client secret provided.")
            if grant == "client_credentials":
                return self.issue(None)
            if grant == "refresh_token":
                if form.get("refresh_token") not in self.refresh_tokens:
                    return self.refusal("invalid_grant",
                                        "AADSTS70008: The refresh token has expired.")
                new = None
                if self.rotate:
                    self.refresh_tokens.discard(form["refresh_token"])
                    new = f"rt-{len(self.issued)}-rotated"
                    self.refresh_tokens.add(new)
                return self.issue(new)
            return self.refusal("unsupported_grant_type")

    def issue(self, refresh_token):
        token = f"at-{len(self.issued)}-" + "x" * 40
        self.issued.append(token)
        body = {"access_token": token, "token_type": "Bearer",
                "expires_in": self.expires_in}
        if refresh_token:
            body["refresh_token"] = refresh_token
        return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()
