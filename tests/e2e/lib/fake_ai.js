// A chat-completions service on 127.0.0.1 that answers like a well-behaved model: it looks at
// the system message of each request to see which of the app's prompts it is (search terms,
// answer, daily or weekly report, organising entries, digests) and replies with the text the
// test has set for that kind. Every request is kept, with its parsed body, for the checks.

import http from 'node:http';

/** The kind of prompt a request carries, told by its system message. */
export function promptKind(system) {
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
    replies: {
      terms: JSON.stringify({ terms: ['e2e'] }),
      answer: '（测试回答）',
      daily: '# 今日汇总\n\n（测试汇总）\n',
      weekly: '# 本周汇总\n\n（测试周报）\n',
      organise: JSON.stringify({ items: [] }),
      digests: JSON.stringify({}),
      unknown: '',
      ...replies,
    },
  };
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
      const kind = promptKind(system);
      service.requests.push({
        method: request.method,
        url: request.url,
        authorization: request.headers.authorization ?? null,
        model: parsed?.model ?? null,
        kind,
        system,
        user,
      });
      if (request.method !== 'POST' || !request.url.endsWith('/chat/completions') || parsed === null) {
        response.writeHead(400, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ error: { message: 'bad request' } }));
        return;
      }
      const content = service.replies[kind];
      response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      response.end(
        JSON.stringify({
          id: `chatcmpl-e2e-${service.requests.length}`,
          object: 'chat.completion',
          model: parsed.model,
          choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
        }),
      );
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
