// Turns an error's text into one of the page's fixed sentences, for the sign-in card and the
// wallet. The first rule that holds wins; the comparison is made on the lower-cased text.

type Rule = { holds: (text: string) => boolean; sentence: string };

const any = (text: string, words: string[]) => words.some((w) => text.includes(w));

const RULES: Rule[] = [
  {
    holds: (t) => any(t, ['username already exists', 'username has been deleted', '用户名已存在']),
    sentence: '该用户名已被注册，请换一个用户名，或直接登录。',
  },
  {
    holds: (t) => t.includes('verification') && any(t, ['code', '验证码']),
    sentence: '验证码不正确或已失效，请重新获取后再试。',
  },
  { holds: (t) => t.includes('email') && t.includes('already'), sentence: '该邮箱已被注册，请更换邮箱或直接登录。' },
  { holds: (t) => any(t, ['invalid username', 'invalid password']), sentence: '用户名或密码格式不正确，请检查后重试。' },
  { holds: (t) => any(t, ['redemption failed', '兑换失败']), sentence: '兑换失败，请确认兑换码有效且未使用，然后重试。' },
  { holds: (t) => any(t, ['payment', 'topup']), sentence: '充值暂时未完成，请稍后重试；如果已付款，请先刷新余额。' },
  {
    holds: (t) => any(t, ['network', 'timed out', 'connection', '请求失败']),
    sentence: '暂时无法连接服务，请检查网络后重试。',
  },
];

/** The text of a failure as the page shows it: the core's calls fail with the text itself. */
export function errorText(error: unknown): string {
  if (error === undefined || error === null) return '';
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    return typeof message === 'string' ? message : JSON.stringify(error);
  }
  if (typeof error === 'number' || typeof error === 'boolean' || typeof error === 'bigint') return String(error);
  return '';
}

export function mapError(error: unknown, fallback: string): string {
  const text = errorText(error).toLowerCase();
  const rule = RULES.find((r) => r.holds(text));
  if (rule) return rule.sentence;
  console.error('Request failed:', error);
  return fallback;
}
