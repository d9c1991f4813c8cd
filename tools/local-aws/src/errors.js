// Service errors and how each wire protocol writes them.
import { randomUUID } from 'node:crypto';
import { escapeXml } from './xml.js';

export class AwsError extends Error {
  // options: status (HTTP), sender (true: the caller's fault), jsonType (full __type for JSON
  // protocols, defaults to the code), queryCode (code for query protocols and the
  // x-amzn-query-error header, defaults to the code), extra (more fields for S3 error documents).
  constructor(code, message, options = {}) {
    super(message);
    this.code = code;
    this.status = options.status ?? 400;
    this.sender = options.sender ?? this.status < 500;
    this.jsonType = options.jsonType ?? code;
    this.queryCode = options.queryCode ?? code;
    this.extra = options.extra ?? {};
  }
}

export function newRequestId() {
  return randomUUID();
}

// Writes a complete answer unless the socket is already gone.
export function send(res, status, headers, body) {
  if (res.writableEnded || res.destroyed) return;
  const payload = body === undefined || body === null ? Buffer.alloc(0) : Buffer.from(body);
  res.statusCode = status;
  for (const [name, value] of Object.entries(headers)) res.setHeader(name, value);
  if (!res.hasHeader('content-length')) res.setHeader('content-length', payload.length);
  res.end(payload);
}

// A success answer of the caller's choosing, in the content type of the request's protocol: for
// faults that stand for a service answering with fields missing or an empty body.
export function sendAnswer(ctx, status, body) {
  const protocol = ctx.protocol;
  const contentType = protocol.kind === 'json' ? protocol.contentType : protocol.kind === 'query' ? 'text/xml' : 'application/xml';
  send(ctx.res, status, { 'content-type': contentType, 'x-amzn-requestid': newRequestId() }, body);
}

export function sendError(ctx, err) {
  const requestId = newRequestId();
  const protocol = ctx.protocol;
  switch (protocol.kind) {
    case 'json': {
      const headers = { 'content-type': protocol.contentType, 'x-amzn-requestid': requestId };
      if (protocol.queryCompatible) {
        headers['x-amzn-query-error'] = `${err.queryCode};${err.sender ? 'Sender' : 'Receiver'}`;
      }
      send(ctx.res, err.status, headers, JSON.stringify({ __type: err.jsonType, message: err.message }));
      return;
    }
    case 'query': {
      const body =
        `<ErrorResponse xmlns="${protocol.xmlns}"><Error><Type>${err.sender ? 'Sender' : 'Receiver'}</Type>` +
        `<Code>${escapeXml(err.queryCode)}</Code><Message>${escapeXml(err.message)}</Message></Error>` +
        `<RequestId>${requestId}</RequestId></ErrorResponse>`;
      send(ctx.res, err.status, { 'content-type': 'text/xml', 'x-amzn-requestid': requestId }, body);
      return;
    }
    case 'rest-xml': {
      const headers = {
        'content-type': 'application/xml',
        'x-amz-request-id': requestId.replace(/-/g, '').slice(0, 16).toUpperCase(),
        'x-amz-id-2': 'local-aws',
      };
      if (ctx.method === 'HEAD') {
        send(ctx.res, err.status, headers, null);
        return;
      }
      let extra = '';
      for (const [name, value] of Object.entries(err.extra)) extra += `<${name}>${escapeXml(value)}</${name}>`;
      const body =
        `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${escapeXml(err.code)}</Code>` +
        `<Message>${escapeXml(err.message)}</Message>${extra}` +
        `<RequestId>${headers['x-amz-request-id']}</RequestId><HostId>local-aws</HostId></Error>`;
      send(ctx.res, err.status, headers, body);
      return;
    }
    default: {
      // API Gateway
      const headers = {
        'content-type': 'application/json',
        'x-amzn-requestid': requestId,
        'x-amzn-errortype': err.code,
      };
      send(ctx.res, err.status, headers, JSON.stringify({ message: err.message }));
    }
  }
}
