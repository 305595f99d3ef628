#!/usr/bin/env node
// The yardstick for bench/mcp.sh: a stdio tool server on the official SDK.
//   node mcp-reference-server.mjs [tools.json]
// It lists the tools of the given tools/list result (bench/mcp.sh passes the
// one `vel mcp serve` gave, so both answer the same list), else vel's five
// core tools. Calls echo their arguments; a platform_status call for an
// organization first asks VEL_BACKEND_URL for the pending setups, as vel does
// (one request over a kept connection).
import { readFileSync } from 'node:fs';
import { Server } from '../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/server/index.js';
import { StdioServerTransport } from '../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/server/stdio.js';
import {
  CallToolRequestSchema,
  ListToolsRequestSchema,
} from '../tests/node_modules/@modelcontextprotocol/sdk/dist/esm/types.js';

const subject = { type: 'string', description: 'one of: project, workspace, organization, server, gitlab_access' };
const object = (properties, required) => ({
  type: 'object',
  ...(properties ? { properties } : {}),
  ...(required ? { required } : {}),
  additionalProperties: false,
});
const coreTools = [
  { name: 'platform_whoami', description: 'Show the current Velmora user, organization context, and system-admin flag.', inputSchema: object() },
  {
    name: 'platform_status',
    description: 'Get user-facing setup status for a project, workspace, organization, server, or access change. Never returns internal infrastructure terms.',
    inputSchema: object({ subject, entityId: { type: 'string' } }, ['subject', 'entityId']),
  },
  {
    name: 'platform_watch',
    description: 'Block until setup finishes (default poll every 5s, timeout 30m). Use after create/update/delete. Returns only user-facing status fields.',
    inputSchema: object({
      subject,
      entityId: { type: 'string' },
      timeoutSeconds: { type: 'integer' },
      pollIntervalSeconds: { type: 'integer' },
    }, ['subject', 'entityId']),
  },
  { name: 'platform_projects_status', description: 'Convenience wrapper for platform_status with subject=project.', inputSchema: object({ projectId: { type: 'string' } }, ['projectId']) },
  { name: 'platform_workspaces_status', description: 'Convenience wrapper for platform_status with subject=workspace.', inputSchema: object({ workspaceId: { type: 'string' } }, ['workspaceId']) },
];

const file = process.argv[2];
const tools = file ? JSON.parse(readFileSync(file, 'utf8')).tools : coreTools;

const server = new Server({ name: 'reference', version: '0.0.0' }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
const backend = process.env.VEL_BACKEND_URL;
server.setRequestHandler(CallToolRequestSchema, async (req) => {
  const args = req.params.arguments ?? {};
  if (backend && req.params.name === 'platform_status' && args.subject === 'organization') {
    const answer = await fetch(`${backend}/my/iac/pending-provisions`, {
      headers: { Authorization: `Bearer ${process.env.VEL_API_KEY ?? ''}` },
    });
    await answer.json();
  }
  return { content: [{ type: 'text', text: JSON.stringify(args, null, 2) }] };
});
await server.connect(new StdioServerTransport());
