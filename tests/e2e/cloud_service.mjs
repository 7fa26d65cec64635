// A stand-in for the cloud service on 127.0.0.1: sign-in with authorization
// code and PKCE, the profile, projects, project viewing sessions, photo
// shares and tour publications whose presigned uploads go to the test object
// store (tests/support/upload_store_main.cpp). Chromium reaches it under the
// service's own host names through --host-resolver-rules. A scene may be set
// to fail its first upload: its first address is this service's own, which
// takes the bytes and answers 500.
import { spawn } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { join } from 'node:path';

import { programPath } from './harness.mjs';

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
    tours: new Map(), // idempotency key -> tour publication
    failFirstUpload: new Set(), // positions of the scenes whose first upload the service refuses
    refusedUploads: [], // paths of the uploads refused that way
    holdCompletion: null, // the position of a scene whose confirmation answers 503 until released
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

  const checksumOf = (sha256) => Buffer.from(sha256, 'hex').toString('base64');
  const signed = 'X-Amz-SignedHeaders=host%3Bx-amz-checksum-sha256';

  function sceneAddress(tour, scene) {
    const name = `${tour.id}/${scene.localId}-${tour.version}.jpg?${signed}`;
    const refuse = state.failFirstUpload.has(tour.scenes.indexOf(scene)) && !scene.refused;
    return {
      url: refuse ? `https://127.0.0.1:${port}/bucket/refuse/${name}` : `${store.origin}/bucket/tours/${name}`,
      headers: { 'x-amz-checksum-sha256': checksumOf(scene.sha256) },
      expiresAt: new Date(Date.now() + 3600_000).toISOString(),
    };
  }

  function tourAnswer(tour) {
    return {
      data: {
        shareId: tour.id,
        status: tour.status,
        projectId: tour.status === 'completed' ? tour.projectId : undefined,
        url: tour.status === 'completed' ? tour.url : undefined,
        expiresAt: tour.expiresAt,
        scenes: tour.scenes.map((scene) => ({
          localId: scene.localId,
          uploaded: scene.uploaded,
          hasThumbnail: scene.thumbnail,
          upload: scene.uploaded ? undefined : sceneAddress(tour, scene),
        })),
      },
    };
  }

  const tourById = (id) => [...state.tours.values()].find((t) => t.id === decodeURIComponent(id));

  function tourApi(method, path, request, body, reply) {
    if (method === 'POST' && path === '/api/v1/desktop/tour-shares') {
      const key = request.headers['idempotency-key'];
      if (!key) return reply(400, { message: 'An idempotency key is required.', code: 'idempotency_key_missing' });
      const known = state.tours.get(key);
      if (known) {
        known.version += 1;
        return reply(200, tourAnswer(known));
      }
      const input = JSON.parse(body.toString() || '{}');
      const required = (input.scenes ?? []).reduce((sum, s) => sum + s.fileSize + (s.thumbnail?.fileSize ?? 0), 0);
      const limit = state.profile.limit_storage * GIB;
      const used = state.profile.used_storage * 1024;
      if (required > limit - used - reservedBytes())
        return reply(413, {
          message: 'Your Lumivora storage is full.',
          code: 'storage_limit_exceeded',
          storage: { limitBytes: limit, usedBytes: used, availableBytes: Math.max(0, limit - used), requiredBytes: required },
        });
      const id = `t${state.tours.size + 1}`;
      const tour = {
        id,
        key,
        status: 'pending',
        version: 1,
        request: input,
        projectId: `p-${id}`,
        url: `https://lumivora.app/t/${id}`,
        expiresAt: new Date(Date.now() + 24 * 3600_000).toISOString(),
        scenes: (input.scenes ?? []).map((s) => ({ localId: s.localId, sha256: s.sha256, fileSize: s.fileSize, uploaded: false, thumbnail: false, refused: false })),
      };
      state.tours.set(key, tour);
      return reply(200, tourAnswer(tour));
    }
    const match = path.match(/^\/api\/v1\/desktop\/tour-shares\/([^/]+)(?:\/scenes\/([^/]+)\/(complete|thumbnail)|\/(complete))?$/);
    if (!match) return null;
    const tour = tourById(match[1]);
    if (!tour || tour.status === 'cancelled') return reply(404, { message: 'This publish is gone.', code: 'share_not_found' });
    if (match[2]) {
      const scene = tour.scenes.find((s) => s.localId === decodeURIComponent(match[2]));
      if (!scene) return reply(404, { message: 'No such scene.', code: 'scene_not_found' });
      if (match[3] === 'complete') {
        if (state.holdCompletion === tour.scenes.indexOf(scene)) return reply(503, { message: 'Back soon.', code: 'maintenance' });
        scene.uploaded = true;
      }
      else scene.thumbnail = body.includes(Buffer.from('filename="thumbnail.jpg"')) && body.includes(Buffer.from([0xff, 0xd8, 0xff]));
      return reply(200, tourAnswer(tour));
    }
    if (match[4] && method === 'POST') {
      const photos = tour.scenes.filter((s) => !s.uploaded).map((s) => s.localId);
      const thumbnails = tour.scenes.filter((s) => !s.thumbnail).map((s) => s.localId);
      if (photos.length || thumbnails.length)
        return reply(422, { message: 'Some scenes are missing.', code: 'tour_incomplete', missing: { photos, thumbnails } });
      tour.status = 'completed';
      return reply(200, tourAnswer(tour));
    }
    if (method === 'GET') return reply(200, tourAnswer(tour));
    if (method === 'DELETE') {
      if (tour.status === 'completed') return reply(409, { message: 'Already published.', code: 'share_already_completed' });
      tour.status = 'cancelled';
      return reply(204);
    }
    return null;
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
    if (path.startsWith('/api/v1/desktop/tour-shares')) {
      const handled = tourApi(method, path, request, body, reply);
      if (handled !== null) return handled;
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
      if (method === 'PUT' && path.startsWith('/bucket/refuse/')) {
        const [, , , , localName] = path.split('/');
        const localId = localName.replace(/-\d+\.jpg$/, '');
        const tour = tourById(path.split('/')[3]);
        const scene = tour?.scenes.find((s) => s.localId === localId);
        if (scene) scene.refused = true;
        state.refusedUploads.push(path);
        return reply(500, '<Error>InternalError</Error>', 'application/xml');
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
    /** The first upload of the scene at this position is taken and refused; its next address is the store's. */
    failFirstUpload(position) {
      state.failFirstUpload.add(position);
    },
    /** The service is down for the confirmation of the scene at this position (null: back up). */
    holdSceneCompletion(position) {
      state.holdCompletion = position;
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

// Hands a link to the running program the way the desktop does: a second start with it.
async function handOver(program, env, link) {
  const child = spawn(programPath, ['--headless', link], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(program.home, 'data'),
      XDG_CACHE_HOME: join(program.home, 'cache'),
      XDG_CONFIG_HOME: join(program.home, 'config'),
      XDG_RUNTIME_DIR: join(program.home, 'run'),
      ...env,
    },
    stdio: 'ignore',
  });
  const [code] = await once(child, 'exit');
  if (code !== 0) throw new Error(`the second start did not hand the link over (${code})`);
}

async function openedPage(program, contains) {
  const log = join(program.home, 'opener.log');
  for (;;) {
    if (existsSync(log)) {
      const line = readFileSync(log, 'utf8').split('\n').slice(0, -1).find((l) => l.includes(contains));
      if (line) return line;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** After the page asked for sign-in: the user approves it and the callback link comes back to the program. */
export async function approveSignIn(program, service, env) {
  const opened = await openedPage(program, '/oauth/authorize?');
  await handOver(program, env, service.authorize(opened.slice(opened.indexOf('https://'))));
}
