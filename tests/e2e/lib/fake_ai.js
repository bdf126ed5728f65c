// A chat-completions service on 127.0.0.1 that answers like a well-behaved model: it looks at
// the system message of each request to see which of the app's prompts it is (search terms,
// answer, daily or weekly report, organising entries, digests) and replies with the text the
// test has set for that kind. Every request is kept, with its parsed body, for the checks.
//
// A request with "stream": true is answered as server-sent events, one chunk per piece, at the
// pace the test sets (`service.streaming`); the test may hold the stream after some pieces and
// let it go on later, and sees when the app closed the connection before the end. `GET /models`
// lists `service.models` (kept among the requests with the kind "models"); the metadata paths
// of Ollama and llama.cpp are refused as by any other service (kind "metadata"). A plain reply
// the test's `service.holds(request)` picks waits for `service.goOn()` as well.

import http from 'node:http';
import { performance } from 'node:perf_hooks';

/** The wall clock in milliseconds, finer than Date.now(); the page's is read the same way. */
export function wallClock() {
  return performance.timeOrigin + performance.now();
}

/** A text cut into pieces of `size` characters (whole code points), as a model streams it. */
export function piecesOf(text, size = 4) {
  const chars = [...text];
  const out = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(''));
  return out;
}

/** The kind of prompt a request carries, told by its system message. */
export function promptKind(system) {
  // A report too long for one request: a part of its entries, or the merging of part summaries.
  if (system.includes('部分处理')) return 'part';
  if (system.includes('合并成一份')) return 'merge';
  if (system.includes('搜索词提取助手')) return 'terms';
  if (system.includes('问答助手')) return 'answer';
  if (system.includes('每日汇总助手')) return 'daily';
  if (system.includes('每周汇总助手')) return 'weekly';
  if (system.includes('整理助手')) return 'organise';
  if (system.includes('一句话摘要')) return 'digests';
  return 'unknown';
}

/**
 * Starts the service. `replies` holds the reply text per kind; each may be changed while the
 * service runs. By default entries are left as they are (no items, no digests) and the other
 * kinds answer with a short fixed text.
 */
export async function startFakeAi(replies = {}) {
  const service = {
    requests: [],
    /** What `GET /models` lists. */
    models: [{ id: 'e2e-model', context_length: 32768 }, { id: 'e2e-model-2' }],
    /**
     * How a streamed reply goes out: `pieces` (default: the reply text in pieces of 4
     * characters), `gapMs` between two pieces, and `holdAfter`: after that many pieces the
     * stream waits until `service.goOn()` is called.
     */
    streaming: { pieces: null, gapMs: 20, holdAfter: null },
    /** Each streamed reply: its pieces with the time each was written, and how it ended. */
    streams: [],
    /** A request this returns true for is answered only after `service.goOn()`. */
    holds: () => false,
    replies: {
      terms: JSON.stringify({ terms: ['e2e'] }),
      answer: '（测试回答）',
      daily: '# 今日汇总\n\n（测试汇总）\n',
      weekly: '# 本周汇总\n\n（测试周报）\n',
      organise: JSON.stringify({ items: [] }),
      digests: JSON.stringify({}),
      part: '（测试部分摘要）',
      merge: '（测试合并摘要）',
      unknown: '',
      ...replies,
    },
  };
  let held = null;
  /** Lets a held stream go on. */
  service.goOn = () => {
    const release = held;
    held = null;
    release?.();
  };

  async function streamReply(response, model, content) {
    const { pieces = null, gapMs = 20, holdAfter = null } = service.streaming;
    const stream = { pieces: [], ended: false, closedEarly: false };
    service.streams.push(stream);
    response.on('close', () => {
      if (!stream.ended) stream.closedEarly = true;
    });
    const id = `chatcmpl-e2e-${service.requests.length}`;
    const chunk = (delta, finish = null) =>
      `data: ${JSON.stringify({ id, object: 'chat.completion.chunk', model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    response.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    response.write(chunk({ role: 'assistant', content: '' }));
    const list = pieces ?? piecesOf(content);
    for (let i = 0; i < list.length; i++) {
      if (holdAfter !== null && i === holdAfter) await new Promise((resolve) => (held = resolve));
      else if (i > 0) await new Promise((resolve) => setTimeout(resolve, gapMs));
      if (stream.closedEarly || response.destroyed) return;
      response.write(chunk({ content: list[i] }));
      stream.pieces.push({ text: list[i], at: wallClock() });
    }
    response.write(chunk({}, 'stop'));
    response.write('data: [DONE]\n\n');
    stream.ended = true;
    response.end();
  }

  function answer(response, model, content) {
    response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    response.end(
      JSON.stringify({
        id: `chatcmpl-e2e-${service.requests.length}`,
        object: 'chat.completion',
        model,
        choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
      }),
    );
  }

  const sockets = new Set();
  const server = http.createServer((request, response) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => {
      body += chunk;
    });
    request.on('end', () => {
      let parsed = null;
      try {
        parsed = JSON.parse(body);
      } catch {
        // kept as text; answered below with a client error
      }
      const messages = Array.isArray(parsed?.messages) ? parsed.messages : [];
      const system = messages.find((m) => m.role === 'system')?.content ?? '';
      const user = messages.find((m) => m.role === 'user')?.content ?? '';
      const listsModels = request.method === 'GET' && request.url.endsWith('/models');
      // Ollama's and llama.cpp's own paths, where the app looks for a model's context: not
      // served here, as by any other service.
      const asksServer = ['/api/version', '/api/show', '/props'].includes(request.url);
      const kind = listsModels ? 'models' : asksServer ? 'metadata' : promptKind(system);
      service.requests.push({
        method: request.method,
        url: request.url,
        authorization: request.headers.authorization ?? null,
        model: parsed?.model ?? null,
        stream: parsed?.stream === true,
        maxTokens: parsed?.max_tokens ?? parsed?.max_completion_tokens ?? null,
        kind,
        system,
        user,
      });
      if (listsModels) {
        response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
        response.end(JSON.stringify({ object: 'list', data: service.models.map((m) => ({ object: 'model', ...m })) }));
        return;
      }
      if (request.method !== 'POST' || !request.url.endsWith('/chat/completions') || parsed === null) {
        response.writeHead(400, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ error: { message: 'bad request' } }));
        return;
      }
      const content = service.replies[kind];
      if (parsed.stream === true) {
        streamReply(response, parsed.model, content);
        return;
      }
      if (service.holds(service.requests.at(-1))) {
        held = () => answer(response, parsed.model, content);
        return;
      }
      answer(response, parsed.model, content);
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  service.baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  /** The requests of one kind, in the order they came. */
  service.of = (kind) => service.requests.filter((r) => r.kind === kind);
  service.close = () =>
    new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(() => resolve());
    });
  return service;
}
