#!/usr/bin/env node
// Drives `vel mcp serve` with the official SDK client, as an agent would:
//   node mcp-client.mjs <vel binary> <fake backend url>
// Before each step it asks the fake backend for /__step/<name>, so the test
// can tell which requests each step caused. Prints one JSON document:
// {tools, steps: {<name>: result}, clientErrors, stderr, exitCode, ...}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [vel, backend] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function mark(name) {
  await fetch(`${backend}/__step/${name}`).catch(() => {});
}

// One server process and one client over it; the environment is passed whole,
// since the SDK would otherwise hand the server only a few safe variables.
async function connect(env, args = ['mcp', 'serve']) {
  const transport = new StdioClientTransport({ command: vel, args, env, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'vel-e2e', version: '1.0.0' });
  const clientErrors = [];
  client.onerror = (err) => clientErrors.push(String(err?.message ?? err));
  await client.connect(transport);
  const child = transport._process;
  const exited = new Promise((resolve) => {
    if (!child) resolve(null);
    else child.once('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code));
  });
  return {
    client,
    clientErrors,
    async close() {
      await client.close();
      return { exitCode: await exited, stderr, clientErrors };
    },
  };
}

async function call(client, name, args, options) {
  try {
    const r = await client.callTool({ name, arguments: args }, undefined, options);
    return { result: r };
  } catch (err) {
    return { thrown: String(err?.message ?? err) };
  }
}

const out = { steps: {} };
const main = await connect({ ...process.env });
const { client } = main;

await mark('list');
try {
  out.tools = (await client.listTools()).tools;
} catch (err) {
  out.listError = String(err?.message ?? err);
  out.tools = [];
}
out.serverVersion = client.getServerVersion();
out.instructions = client.getInstructions();

const steps = [
  ['whoami', 'platform_whoami', {}],
  ['status', 'platform_status', { subject: 'project', entityId: 'p1' }],
  ['statusOther', 'platform_status', { subject: 'computer', entityId: 'c1' }],
  ['projectsStatus', 'platform_projects_status', { projectId: 'my-slug' }],
  ['workspacesStatus', 'platform_workspaces_status', { workspaceId: 'w1' }],
  ['watch', 'platform_watch', { subject: 'workspace', entityId: 'w-watch', pollIntervalSeconds: 1, timeoutSeconds: 60 }],
  ['undeclaredKey', 'platform_status', { subject: 'project', entityId: 'p1', extra: 'x' }],
  ['missingKey', 'platform_status', { subject: 'project' }],
];
for (const [step, tool, args] of steps) {
  await mark(step);
  out.steps[step] = await call(client, tool, args);
}

// An agent that gives up on a watch: the SDK sends notifications/cancelled.
await mark('cancelledWatch');
const abort = new AbortController();
// Polls at 0 s and 2 s; the abort falls between two polls, well clear of both.
const pending = call(client, 'platform_watch', { subject: 'workspace', entityId: 'w-cancel', pollIntervalSeconds: 2 },
  { signal: abort.signal });
await sleep(3000);
abort.abort();
out.steps.cancelledWatch = await pending;
await mark('afterCancel');
// Long enough for two more polls, had the watch gone on.
await sleep(4500);
await mark('afterWait');
try {
  await client.ping();
  out.pingAfterCancel = true;
} catch (err) {
  out.pingAfterCancel = String(err?.message ?? err);
}

Object.assign(out, await main.close());

// Without any credentials at all.
const bare = { ...process.env };
for (const key of ['VEL_API_KEY', 'VEL_BACKEND_URL', 'VEL_ORG_ID', 'VEL_ORG_SLUG']) delete bare[key];
const loggedOut = await connect(bare);
await mark('notLoggedIn');
out.steps.notLoggedIn = await call(loggedOut.client, 'platform_whoami', {});
// The destructive tools refuse before reading credentials (this server has
// none); checked with whichever of them this build offers.
await mark('refusal');
out.steps.refusal = {};
for (const [tool, args] of [
  ['platform_workspaces_delete', { workspaceId: 'w1', confirm: false }],
  ['platform_projects_delete', { projectId: 'p1', confirm: false }],
  ['platform_projects_load_tests_delete', { projectId: 'p1', runId: 'r1', confirm: false }],
  ['platform_organizations_delete', { organizationId: 'org-1', confirm: false }],
  ['platform_organizations_remove_member', { membershipId: 'm1', confirm: false }],
  ['platform_servers_delete', { serverId: 's1', confirm: false }],
  ['platform_computers_delete', { computerId: 'c1', confirm: false }],
]) {
  if (out.tools.some((t) => t.name === tool)) out.steps.refusal[tool] = await call(loggedOut.client, tool, args);
}

out.notLoggedInClose = await loggedOut.close();

// The global options given to `vel mcp serve` apply to every call.
const noOrg = { ...process.env };
for (const key of ['VEL_ORG_ID', 'VEL_ORG_SLUG']) delete noOrg[key];
const flagged = await connect(noOrg, ['mcp', 'serve', '--org-id', ' org-flag ', '--org-slug', 'flagged']);
await mark('globalOptions');
out.steps.globalOptions = await call(flagged.client, 'platform_whoami', {});
out.globalOptionsClose = await flagged.close();

process.stdout.write(JSON.stringify(out));
