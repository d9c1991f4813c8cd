// Hands a request that the front door already read to an embedded emulator's request handler,
// without any socket, and collects its answer. The path is set after light-my-request has parsed
// its own URL, so a key such as "a/../b" reaches the emulator exactly as the client sent it.
import inject from 'light-my-request';

const DROPPED_REQUEST_HEADERS = new Set(['content-length', 'transfer-encoding', 'connection', 'keep-alive', 'expect']);
const DROPPED_RESPONSE_HEADERS = new Set(['transfer-encoding', 'connection', 'keep-alive', 'date']);

export function makeForwarder(handler) {
  return async function forward({ method, rawUrl, headers, body }) {
    const sent = {};
    for (const [name, value] of Object.entries(headers)) {
      if (!DROPPED_REQUEST_HEADERS.has(name)) sent[name] = value;
    }
    const response = await inject(
      (req, res) => {
        req.url = rawUrl;
        handler(req, res);
      },
      { method, url: '/', headers: sent, payload: body && body.length ? body : undefined },
    );
    const outHeaders = {};
    for (const [name, value] of Object.entries(response.headers)) {
      if (!DROPPED_RESPONSE_HEADERS.has(name)) outHeaders[name] = value;
    }
    return { status: response.statusCode, headers: outHeaders, body: response.rawPayload };
  };
}

// Writes an emulator's answer to the client. HEAD answers keep the emulator's Content-Length.
export function relay(ctx, answer) {
  const { res } = ctx;
  if (res.writableEnded || res.destroyed) return;
  res.statusCode = answer.status;
  for (const [name, value] of Object.entries(answer.headers)) {
    if (name === 'content-length' && ctx.method !== 'HEAD') continue;
    res.setHeader(name, value);
  }
  if (ctx.method === 'HEAD') {
    res.end();
    return;
  }
  res.setHeader('content-length', answer.body.length);
  res.end(answer.body);
}
