#!/usr/bin/env node
// A throw-away OpenID Connect provider for sign-in tests: listens on loopback
// with a port the OS picks, prints its issuer URL as one line, and stops when
// its standard input closes or it receives SIGTERM/SIGINT.
import { OAuth2Server } from 'oauth2-mock-server';

const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
await server.start(0, '127.0.0.1');
// The library would name the issuer "localhost", which may resolve to ::1 where
// nothing listens; the tests talk to the address actually bound.
server.issuer.url = `http://127.0.0.1:${server.address().port}`;
process.stdout.write(`${server.issuer.url}\n`);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await server.stop().catch(() => {});
  process.exit(0);
}
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
