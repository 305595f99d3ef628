#!/usr/bin/env node
// Lists the tools of `vel mcp serve` and makes calls with the official SDK
// client, as an agent would:
//   node mcp-tools-catalog.mjs <vel binary> <fake backend url> <plan>
// plan (JSON): {"calls": [[step, tool, args], ...], "bareCalls": [...]}; the
// bare calls run on a second server without any credentials. Before each step
// the backend is asked for /__step/<step>, so the test can tell which requests
// each step caused. Arguments given as {"$structuredOf": <earlier step>} are
// that step's structured content, as an agent would pass an answer on.
// Prints one JSON document:
// {tools, listError, steps: {<step>: {result} | {thrown}}, sessions: [{exitCode, stdout, stderr, clientErrors}]},
// stdout being everything the server wrote there, as it came.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [vel, backend, planText] = process.argv.slice(2);
const plan = JSON.parse(planText);

async function mark(step) {
  await fetch(`${backend}/__step/${step}`).catch(() => {});
}

// The environment is passed whole: the SDK would otherwise hand the server
// only a few safe variables.
async function connect(env) {
  const transport = new StdioClientTransport({ command: vel, args: ['mcp', 'serve'], env, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  // Listening from the start, before the first answer can come.
  let stdout = '';
  const start = transport.start.bind(transport);
  transport.start = async () => {
    await start();
    transport._process.stdout.on('data', (chunk) => { stdout += chunk; });
  };
  const client = new Client({ name: 'vel-tools-catalog', version: '1.0.0' });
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
    async close() {
      await client.close();
      return { exitCode: await exited, stdout, stderr, clientErrors };
    },
  };
}

async function run(client, calls, steps) {
  for (const [step, name, given] of calls) {
    const from = given?.$structuredOf;
    const args = from === undefined ? given : steps[from]?.result?.structuredContent;
    await mark(step);
    try {
      steps[step] = { result: await client.callTool({ name, arguments: args }) };
    } catch (err) {
      steps[step] = { thrown: String(err?.message ?? err) };
    }
  }
}

const out = { steps: {}, sessions: [], listError: null };
const main = await connect({ ...process.env });
await mark('list');
try {
  out.tools = (await main.client.listTools()).tools;
} catch (err) {
  out.listError = String(err?.message ?? err);
  out.tools = [];
}
await run(main.client, plan.calls ?? [], out.steps);
out.sessions.push(await main.close());

const bareEnv = { ...process.env };
for (const key of ['VEL_API_KEY', 'VEL_BACKEND_URL', 'VEL_ORG_ID', 'VEL_ORG_SLUG']) delete bareEnv[key];
const bare = await connect(bareEnv);
await run(bare.client, plan.bareCalls ?? [], out.steps);
out.sessions.push(await bare.close());

process.stdout.write(JSON.stringify(out));
