// A stand-in for the cloud service on 127.0.0.1: sign-in with authorization
// code and PKCE, the profile, projects, project viewing sessions and photo
// shares whose presigned uploads go to the test object store
// (tests/support/upload_store_main.cpp). Chromium reaches it under the
// service's own host names through --host-resolver-rules.
import { spawn } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { join } from 'node:path';

const sourceDir = process.env.LUMIVORA_SOURCE_DIR ?? new URL('../..', import.meta.url).pathname;
const storeProgram = process.env.LUMIVORA_TEST_UPLOAD_STORE ?? join(sourceDir, 'build/tests/support/lumivora_test_upload_store');

export const API_HOST = 'api.lumivora.app';
export const VIEW_HOST = 'view.lumivora.app';
const GIB = 1024 ** 3;

const base64url = (buffer) => buffer.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

// The object store: its origin and the trust bundle the program is given.
async function startStore(folder) {
  const child = spawn(storeProgram, ['--folder', folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const [first] = await once(lines, 'line');
  const info = JSON.parse(first);
  const acks = [];
  lines.on('line', (line) => acks.shift()?.(line));
  return {
    ...info,
    async command(word) {
      const ack = new Promise((resolve) => acks.push(resolve));
      child.stdin.write(word + '\n');
      await ack;
    },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

export async function startCloudService({ folder, profile = {}, projects = [] }) {
  const store = await startStore(folder);
  const state = {
    profile: { uuid: 'u-1', name: 'ada lovelace', email: 'ada@example.test', used_storage: 0, limit_storage: 1, ...profile },
    projects,
    codes: new Map(), // code -> challenge
    access: new Map(), // access token -> expiry ms
    refresh: new Set(),
    shares: new Map(), // idempotency key -> share
    requests: [],
    fail: new Map(), // "METHOD path" -> {status, body} for the next request
  };

  const issueTokens = (expiresIn = 3600) => {
    const access = randomUUID();
    const refresh = randomUUID();
    state.access.set(access, Date.now() + expiresIn * 1000);
    state.refresh.add(refresh);
    return { access_token: access, refresh_token: refresh, expires_in: expiresIn, token_type: 'Bearer' };
  };

  const reservedBytes = () =>
    [...state.shares.values()].filter((s) => s.status !== 'cancelled').reduce((sum, s) => sum + s.fileSizeBytes, 0);

  function shareAnswer(share) {
    return {
      shareId: share.id,
      status: share.status,
      uploadUrl: `${store.origin}/bucket/${share.id}.jpg?X-Amz-SignedHeaders=host%3Bx-amz-checksum-sha256`,
      method: 'PUT',
      requiredHeaders: { 'x-amz-checksum-sha256': Buffer.from(share.sha256, 'hex').toString('base64') },
      shareUrl: share.status === 'completed' ? share.url : null,
      thumbnailUrl: share.thumbnail ? `https://cdn.lumivora.app/t/${share.id}.jpg` : null,
      readyToComplete: false,
    };
  }

  async function api(method, path, request, body, reply) {
    const auth = request.headers.authorization ?? '';
    const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
    const expiry = state.access.get(token);
    if (!expiry || expiry < Date.now()) return reply(401, { message: 'Unauthenticated.', code: 'unauthenticated' });
    const json = () => JSON.parse(body.toString() || '{}');
    if (method === 'GET' && path === '/api/v1/profile') return reply(200, { data: state.profile });
    if (method === 'DELETE' && path === '/api/v1/oauth/current-session') {
      state.access.delete(token);
      return reply(204);
    }
    if (method === 'GET' && path === '/api/v1/projects') {
      const query = new URL(request.url, 'https://x').searchParams;
      const search = query.get('search')?.toLowerCase();
      const scope = query.get('scope');
      const items = state.projects.filter((p) => (p.scope ?? 'owned') === scope && (!search || p.name.toLowerCase().includes(search)));
      return reply(200, { data: items, pagination: { current_page: 1, last_page: 1 } });
    }
    if (method === 'POST' && path === '/api/v1/desktop/project-view-sessions') {
      const { projectId } = json();
      return reply(200, { data: { launchUrl: `https://${VIEW_HOST}/projects/${encodeURIComponent(projectId)}`, expiresAt: null } });
    }
    if (method === 'POST' && path === '/api/v1/desktop/photo-shares') {
      const key = request.headers['idempotency-key'];
      const known = state.shares.get(key);
      if (known) return reply(200, { data: shareAnswer(known) });
      const input = json();
      const limit = state.profile.limit_storage * GIB;
      const used = state.profile.used_storage * 1024;
      if (input.fileSizeBytes > limit - used - reservedBytes())
        return reply(413, { message: 'Your Lumivora storage is full.', code: 'storage_limit_exceeded' });
      const share = { id: `s${state.shares.size + 1}`, status: 'draft', ...input, url: null, thumbnail: false };
      state.shares.set(key, share);
      return reply(200, { data: shareAnswer(share) });
    }
    const shareMatch = path.match(/^\/api\/v1\/desktop\/photo-shares\/([^/]+)(\/complete|\/thumbnail)?$/);
    if (shareMatch) {
      const share = [...state.shares.values()].find((s) => s.id === decodeURIComponent(shareMatch[1]));
      if (!share) return reply(404, { message: 'No such share.', code: 'not_found' });
      if (method === 'POST' && shareMatch[2] === '/complete') {
        share.status = 'completed';
        share.url = `https://lumivora.app/s/${share.id}`;
        state.profile.used_storage += Math.ceil(share.fileSizeBytes / 1024);
        return reply(200, { data: { shareUrl: share.url, thumbnailUrl: null } });
      }
      if (method === 'POST' && shareMatch[2] === '/thumbnail') {
        share.thumbnail = body.includes(Buffer.from('filename="thumbnail.jpg"'));
        return reply(200, { data: { thumbnailUrl: `https://cdn.lumivora.app/t/${share.id}.jpg` } });
      }
      if (method === 'DELETE' && !shareMatch[2]) {
        share.status = 'cancelled';
        return reply(200, { data: { status: 'cancelled' } });
      }
    }
    return reply(404, { message: 'Not found.' });
  }

  function token(body, reply) {
    const form = new URLSearchParams(body.toString());
    if (form.get('grant_type') === 'authorization_code') {
      const challenge = state.codes.get(form.get('code'));
      const verifier = form.get('code_verifier') ?? '';
      state.codes.delete(form.get('code'));
      if (!challenge || base64url(createHash('sha256').update(verifier).digest()) !== challenge)
        return reply(400, { error: 'invalid_grant', message: 'The authorization code is not valid.' });
      return reply(200, issueTokens());
    }
    if (form.get('grant_type') === 'refresh_token' && state.refresh.delete(form.get('refresh_token')))
      return reply(200, issueTokens());
    return reply(400, { error: 'invalid_grant' });
  }

  const server = createServer(
    { cert: readFileSync(store.chain), key: readFileSync(store.key) },
    async (request, response) => {
      const body = await readBody(request);
      const url = new URL(request.url, `https://${request.headers.host}`);
      const method = request.method;
      const path = url.pathname;
      state.requests.push({ method, path, host: url.hostname, headers: request.headers, search: url.search, body });
      const reply = (status, value, type = 'application/json') => {
        const cors = {
          'access-control-allow-origin': request.headers.origin ?? '*',
          'access-control-allow-headers': 'authorization, content-type, idempotency-key, accept',
          'access-control-allow-methods': 'GET, POST, DELETE',
          'access-control-expose-headers': 'x-request-id',
          'x-request-id': `r-${state.requests.length}`,
        };
        response.writeHead(status, value === undefined ? cors : { ...cors, 'content-type': type });
        response.end(value === undefined ? undefined : type === 'application/json' ? JSON.stringify(value) : value);
      };
      if (method === 'OPTIONS') return reply(204);
      const failure = state.fail.get(`${method} ${path}`);
      if (failure) {
        state.fail.delete(`${method} ${path}`);
        return reply(failure.status, failure.body);
      }
      if (url.hostname === VIEW_HOST)
        return reply(200, `<!doctype html><title>Viewer</title><h1>Project ${path.split('/').pop()}</h1>`, 'text/html');
      if (method === 'POST' && path === '/oauth/token') return token(body, reply);
      if (path.startsWith('/api/v1/')) return api(method, path, request, body, reply);
      reply(404, { message: 'Not found.' });
    },
  );
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const port = server.address().port;

  return {
    port,
    store,
    state,
    /** The program's environment: uploads may go to the store and trust its authority. */
    programEnv: { LUMIVORA_TEST_UPLOAD_ALLOWLIST: '127.0.0.1/bucket', LUMIVORA_TEST_UPLOAD_TRUST: store.trust },
    /** Chromium reaches the service's hosts here. */
    browserArgs: [`--host-resolver-rules=MAP ${API_HOST} 127.0.0.1:${port}, MAP ${VIEW_HOST} 127.0.0.1:${port}`],
    /** The user approved the sign-in page: the code the browser would be sent back with. */
    authorize(authorizeUrl) {
      const query = new URL(authorizeUrl).searchParams;
      const code = randomUUID();
      state.codes.set(code, query.get('code_challenge'));
      return `app.lumivora.desktop:/oauth/callback?code=${code}&state=${encodeURIComponent(query.get('state'))}`;
    },
    failNext(method, path, status, body) {
      state.fail.set(`${method} ${path}`, { status, body });
    },
    requestsTo(method, path) {
      return state.requests.filter((r) => r.method === method && r.path === path);
    },
    async stop() {
      server.closeAllConnections?.();
      server.close();
      await store.stop();
    },
  };
}
