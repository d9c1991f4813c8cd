// fauxqs keeps every topic in account 000000000000, while production's built-in settings name
// production's topic in the production account. SNS requests that name a topic of the production
// account are served by the local account's topic of the same name.
import { LOCAL_ACCOUNT } from '../settings.js';

export function withProductionTopics(sns, productionAccount) {
  const foreign = new RegExp(`^(arn:aws:sns:[a-z0-9-]+:)${productionAccount}(:.+)$`);
  return {
    async handle(ctx) {
      if (ctx.protocol.kind === 'query' && ctx.form) {
        const form = new URLSearchParams();
        let changed = false;
        for (const [name, value] of Object.entries(ctx.form)) {
          const local = value.replace(foreign, `$1${LOCAL_ACCOUNT}$2`);
          changed ||= local !== value;
          form.append(name, local);
        }
        if (changed && ctx.rawQuery === '') ctx.body = Buffer.from(form.toString());
      }
      return sns.handle(ctx);
    },
  };
}
