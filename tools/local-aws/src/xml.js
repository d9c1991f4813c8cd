export function escapeXml(value) {
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

// Renders { Name: value | { ... } } as nested elements, in key order.
export function elements(fields) {
  let out = '';
  for (const [name, value] of Object.entries(fields)) {
    if (value === undefined || value === null) continue;
    out += typeof value === 'object' ? `<${name}>${elements(value)}</${name}>` : `<${name}>${escapeXml(value)}</${name}>`;
  }
  return out;
}

// The response document of a query-protocol operation.
export function queryResponse(operation, xmlns, result, requestId) {
  const resultXml = result === undefined ? '' : `<${operation}Result>${elements(result)}</${operation}Result>`;
  return (
    `<${operation}Response xmlns="${xmlns}">${resultXml}` +
    `<ResponseMetadata><RequestId>${requestId}</RequestId></ResponseMetadata></${operation}Response>`
  );
}
