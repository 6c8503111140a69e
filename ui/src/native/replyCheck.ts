// A reply that does not have the shape the page reads becomes one sentence for the screen that
// asked, naming the call and the first field that differs, instead of a value that fails later.

import * as v from 'valibot';

type Issues = [v.BaseIssue<unknown>, ...v.BaseIssue<unknown>[]];

export function replyMismatch(call: string, issues: Issues): string {
  const issue = issues[0];
  const path = v.getDotPath(issue);
  const where = path ? `${call} 的 ${path}` : call;
  const detail = `${where}：应为 ${issue.expected ?? '其他值'}，收到 ${issue.received}`;
  return `收到的回复格式不对，无法使用（${detail}）。请稍后重试；若一直如此，请更新 Larchmere。`;
}

/** The value when it has the shape of `schema`; otherwise the sentence above, thrown. */
export function checked<S extends v.GenericSchema>(call: string, schema: S, value: unknown): v.InferOutput<S> {
  const result = v.safeParse(schema, value);
  if (!result.success) throw replyMismatch(call, result.issues);
  return result.output;
}
