// The sign-in card: login and registration on two tabs, and the second-factor form. It holds its
// own state and is created afresh whenever it is shown. There is no <form>: Enter submits nothing.

import { useId, useState } from 'react';
import { Alert, Button, Field } from '../components/blocks';
import { BrandLine } from '../components/brand';
import { useAction } from '../components/action';
import { mapError } from '../errorMap';
import { commands, type SessionView } from '../native';

type Tab = 'login' | 'register';

const mapped = (fallback: string) => (failure: unknown) => mapError(failure, fallback);

const FALLBACK = {
  login: '登录失败，请检查用户名和密码后重试。',
  verify: '验证失败，请检查验证码后重试。',
  sendCode: '验证码发送失败，请检查邮箱地址后重试。',
  register: '注册失败，请检查填写的信息后重试。',
};

export function SignInCard({ onLoggedIn }: { onLoggedIn: (view: SessionView) => void }) {
  const [tab, setTab] = useState<Tab>('login');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [email, setEmail] = useState('');
  const [emailCode, setEmailCode] = useState('');
  const [code, setCode] = useState('');
  const [remember, setRemember] = useState(true);
  // None until the gateway asks for a second factor; its token may then be the empty text.
  const [flowToken, setFlowToken] = useState<string | null>(null);
  const [codeSent, setCodeSent] = useState(false);
  const { busy, error, success, run } = useAction();
  const emailId = useId();

  const login = () =>
    run(async () => {
      const reply = await commands.login(username, password, remember);
      if (reply.need_2fa) {
        if (reply.flow_token !== null) setFlowToken(reply.flow_token);
      } else if (reply.session) {
        onLoggedIn(reply.session);
      }
    }, mapped(FALLBACK.login));

  const verify = (token: string) =>
    run(async () => {
      onLoggedIn(await commands.login2fa(token, code));
    }, mapped(FALLBACK.verify));

  const sendCode = () =>
    run(async () => {
      await commands.sendVerification(email);
      setCodeSent(true);
      return '验证码已发送，请查收邮箱';
    }, mapped(FALLBACK.sendCode));

  const register = () =>
    run(async () => {
      await commands.register(username, password, email, emailCode);
      setTab('login');
      return '注册成功，请用刚才的用户名密码登录';
    }, mapped(FALLBACK.register));

  if (flowToken !== null) {
    return (
      <div className="signin">
        <div className="signin-card">
          <BrandLine centered />
          <p className="signin-hint">该账号开启了两步验证，请输入验证码。</p>
          <Field
            label="2FA 验证码 / 备用码"
            placeholder="6 位验证码"
            value={code}
            onChange={(e) => setCode(e.target.value)}
            autoComplete="one-time-code"
          />
          {error && <Alert kind="error">{error}</Alert>}
          <Button block disabled={busy} onClick={() => void verify(flowToken)}>
            {busy ? '验证中…' : '验证并登录'}
          </Button>
          <Button block variant="secondary" className="signin-back" onClick={() => setFlowToken(null)}>
            返回
          </Button>
        </div>
      </div>
    );
  }

  return (
    <div className="signin">
      <div className="signin-card">
        <BrandLine centered />
        <div className="tabs" role="tablist">
          {(['login', 'register'] as const).map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? 'tab tab-active' : 'tab'}
              onClick={() => setTab(id)}
            >
              {id === 'login' ? '登录' : '注册'}
            </button>
          ))}
        </div>
        <Field
          label="用户名"
          placeholder="New API 用户名"
          value={username}
          onChange={(e) => setUsername(e.target.value)}
          autoComplete="username"
        />
        <Field
          label="密码"
          type="password"
          placeholder="密码"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          autoComplete={tab === 'login' ? 'current-password' : 'new-password'}
        />
        {tab === 'register' && (
          <>
            <div className="field">
              <label className="field-label" htmlFor={emailId}>
                邮箱
              </label>
              <div className="field-row">
                <input
                  id={emailId}
                  type="text"
                  placeholder="you@example.com"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                  autoComplete="email"
                />
                <Button small variant="secondary" disabled={busy || email === ''} onClick={() => void sendCode()}>
                  {codeSent ? '重发' : '发验证码'}
                </Button>
              </div>
            </div>
            <Field
              label="邮箱验证码"
              placeholder="邮件里的验证码"
              value={emailCode}
              onChange={(e) => setEmailCode(e.target.value)}
            />
          </>
        )}
        {tab === 'login' && (
          <label className="check">
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
            <span>记住我（下次自动登录）</span>
          </label>
        )}
        {error && <Alert kind="error">{error}</Alert>}
        {success && <Alert kind="success">{success}</Alert>}
        <Button block disabled={busy} onClick={() => void (tab === 'login' ? login() : register())}>
          {busy ? '请稍候…' : tab === 'login' ? '登录' : '注册'}
        </Button>
      </div>
    </div>
  );
}
