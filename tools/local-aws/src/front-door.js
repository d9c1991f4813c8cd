// The one HTTP endpoint of the stack: reads each request, finds its service, checks its signature,
// records it, applies any injected fault and hands it to the service.
import { parseAuthorization } from './sigv4.js';
import { guessService, protocolFor, describeOperation, SERVED } from './classify.js';
import { authenticate } from './authenticate.js';
import { authError } from './standard-errors.js';
import { applyFault } from './faults.js';
import { AwsError, sendError } from './errors.js';
import { ADMIN_PREFIX } from './admin.js';
import { INVENTORY_PREFIX } from './services/inventory.js';
import { REGION } from './settings.js';
import { ssoServiceOf } from './services/sso.js';

const MAX_BODY_BYTES = 64 * 1024 * 1024;
// LOCAL_AWS_VERBOSE=1 logs one line per request to standard error, with the reason of a refusal.
const verbose = process.env.LOCAL_AWS_VERBOSE === '1';

class BodyTooLarge extends Error {}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let length = 0;
    req.on('data', (chunk) => {
      length += chunk.length;
      if (length > MAX_BODY_BYTES) {
        reject(new BodyTooLarge());
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Header names in lower case; repeated headers joined with "," as SigV4 does (Node would use ", ").
function joinHeaders(rawHeaders) {
  const headers = {};
  for (let i = 0; i < rawHeaders.length; i += 2) {
    const name = rawHeaders[i].toLowerCase();
    headers[name] = headers[name] === undefined ? rawHeaders[i + 1] : `${headers[name]},${rawHeaders[i + 1]}`;
  }
  return headers;
}

export function createFrontDoor({ credentials, records, handlers, admin, unsigned }) {
  async function serve(req, res) {
    const rawUrl = req.url;
    const mark = rawUrl.indexOf('?');
    const path = mark < 0 ? rawUrl : rawUrl.slice(0, mark);
    const rawQuery = mark < 0 ? '' : rawUrl.slice(mark + 1);
    const body = await readBody(req);
    if (path.startsWith(ADMIN_PREFIX)) {
      admin(req, res, path, rawQuery, body);
      return;
    }

    const headers = joinHeaders(req.rawHeaders);
    const ctx = { req, res, method: req.method, rawUrl, path, rawQuery, headers, body, principal: null };
    const auth = headers.authorization === undefined ? null : parseAuthorization(headers.authorization);
    if (path === INVENTORY_PREFIX || path.startsWith(`${INVENTORY_PREFIX}/`)) ctx.service = 'inventory';
    else if (auth && !auth.error) ctx.service = auth.service;
    else ctx.service = ssoServiceOf(req.method, path) ?? guessService(headers, body, rawQuery);
    ctx.protocol = protocolFor(ctx.service, headers);
    ctx.region = auth && !auth.error ? auth.region : REGION;

    let parseError = null;
    try {
      describeOperation(ctx);
    } catch (err) {
      parseError = err;
    }
    const record = records.recordRequest(ctx.service, ctx.operation, ctx.params);
    record.accessKeyId = auth && !auth.error ? auth.accessKeyId : null;
    record.status = null;
    res.on('finish', () => {
      record.status = res.statusCode;
      if (verbose) {
        process.stderr.write(
          `local-aws: ${ctx.method} ${ctx.rawUrl} ${ctx.service}.${ctx.operation} key=${record.accessKeyId} -> ${res.statusCode}` +
            `${record.rejected ? ` ${record.rejected}: ${record.rejectedMessage}` : ''}${record.fault ? ` fault=${record.fault}` : ''}\n`,
        );
      }
    });

    try {
      if (auth) {
        ctx.principal = await authenticate(ctx, auth, credentials);
      } else if (!(unsigned[ctx.service] && unsigned[ctx.service].has(ctx.operation))) {
        throw authError(ctx, 'missing');
      }
      if (parseError) throw parseError;
      if (!SERVED.has(ctx.service) && ctx.service !== 'inventory') {
        throw new AwsError('UnrecognizedServiceException', `Service '${ctx.service}' is not served by the local stack`, {
          status: 400,
          queryCode: 'InvalidAction',
        });
      }
      if (ctx.service === 'sqs' && ctx.protocol.kind === 'query') {
        throw new AwsError('InvalidAction', 'The local SQS speaks the JSON protocol only (X-Amz-Target: AmazonSQS.<Operation>)', {
          status: 400,
        });
      }
    } catch (err) {
      if (!(err instanceof AwsError)) throw err;
      record.rejected = err.code;
      if (verbose) record.rejectedMessage = err.message;
      sendError(ctx, err);
      return;
    }

    const fault = records.takeFault(ctx.service, ctx.operation, ctx.params, record.accessKeyId);
    if (fault) {
      record.fault = fault.kind;
      if (await applyFault(ctx, fault)) return;
    }

    try {
      await handlers[ctx.service].handle(ctx);
    } catch (err) {
      if (!(err instanceof AwsError)) throw err;
      sendError(ctx, err);
    }
  }

  return function onRequest(req, res) {
    serve(req, res).catch((err) => {
      if (err instanceof BodyTooLarge) {
        res.statusCode = 413;
        res.end();
        return;
      }
      process.stderr.write(`local-aws: ${req.method} ${req.url}: ${err.stack || err}\n`);
      if (!res.headersSent && !res.destroyed) {
        res.statusCode = 500;
        res.setHeader('content-type', 'text/plain');
        res.end(`internal error of the local stack: ${err.message}`);
      }
    });
  };
}
