#!/usr/bin/env node
// A certified OpenID Connect provider (oidc-provider) for sign-in tests, set
// up as a strict one: a public native client with PKCE, refresh tokens only
// for offline_access, rotated on every use, and a spent one presented again
// revokes the whole grant. Access tokens live a few seconds (the first
// argument, default 5) by the provider's clock, which stands still until the
// test moves it on: a slow run never sees an expiry the test did not make.
//
// Listens on 127.0.0.1 with a port the OS picks, prints its issuer URL as one
// line, and stops when its standard input closes or on SIGTERM/SIGINT.
// Beside the provider's own addresses:
//   GET  /test/counts            what happened, as JSON (see `counts`)
//   POST /test/advance?seconds=N moves the provider's clock N seconds on
import http from 'node:http';

// The clock every expiry of the provider is measured by.
let offsetMs = 0;
const startMs = Date.now();
Date.now = () => startMs + offsetMs;

const { default: Provider } = await import('oidc-provider');

const accessTokenTTL = Number(process.argv[2] ?? 5);
const counts = {
  refreshes: 0,     // refresh grants answered with a new pair
  consumed: 0,      // refresh tokens spent by rotation
  invalidGrant: 0,  // token requests answered 400 invalid_grant
  revokedGrants: 0, // grants revoked (a spent refresh token presented again, or on request)
  logins: 0,        // authorization codes exchanged
};

const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const issuer = `http://127.0.0.1:${server.address().port}`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'vel-cli',
    token_endpoint_auth_method: 'none',
    application_type: 'native',
    // Loopback redirects match on any port (RFC 8252 7.3).
    redirect_uris: ['http://127.0.0.1/auth/callback'],
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
  }],
  pkce: { required: () => true },
  rotateRefreshToken: true,
  // Expired means expired: no grace on top of the lifetimes.
  clockTolerance: 0,
  ttl: {
    AccessToken: accessTokenTTL,
    AuthorizationCode: 60,
    IdToken: 3600,
    Interaction: 600,
    Session: 86400,
    Grant: 86400,
    RefreshToken: 86400,
  },
  features: {
    devInteractions: { enabled: true },
    revocation: { enabled: true },
  },
  claims: { openid: ['sub'], email: ['email'], profile: ['name'] },
  findAccount: async (ctx, id) => ({
    accountId: id,
    claims: async () => ({ sub: id, email: `${id}@example.test`, name: id }),
  }),
});
provider.on('server_error', (ctx, err) => process.stderr.write(`oidc-provider: ${err.stack}\n`));

provider.on('grant.success', (ctx) => {
  const grant = ctx.oidc.params?.grant_type;
  if (grant === 'refresh_token') counts.refreshes += 1;
  if (grant === 'authorization_code') counts.logins += 1;
});
provider.on('refresh_token.consumed', () => { counts.consumed += 1; });
provider.on('grant.error', (ctx, err) => {
  if (err?.error === 'invalid_grant') counts.invalidGrant += 1;
});
provider.on('grant.revoked', () => { counts.revokedGrants += 1; });

const handle = provider.callback();
server.on('request', (req, res) => {
  const url = new URL(req.url, issuer);
  if (url.pathname === '/test/counts' && req.method === 'GET') {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify(counts));
    return;
  }
  if (url.pathname === '/test/advance' && req.method === 'POST') {
    offsetMs += Number(url.searchParams.get('seconds') ?? 0) * 1000;
    res.end('');
    return;
  }
  handle(req, res);
});

process.stdout.write(`${issuer}\n`);

let stopping = false;
function stop() {
  if (stopping) return;
  stopping = true;
  server.closeAllConnections?.();
  server.close(() => process.exit(0));
  setTimeout(() => process.exit(0), 2000).unref();
}
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
