import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { commands, type LoginResult, type SessionView } from '../native';
import { deferred } from '../test/deferred';
import { SignInCard } from './SignInCard';

vi.mock('../native', () => ({
  commands: { login: vi.fn(), login2fa: vi.fn(), register: vi.fn(), sendVerification: vi.fn() },
}));

const ALICE: SessionView = { logged_in: true, username: 'alice', display_name: 'Alice', role: 1, email: null };

const field = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));
const settle = () => act(async () => {});

function card() {
  const onLoggedIn = vi.fn();
  render(<SignInCard onLoggedIn={onLoggedIn} />);
  return onLoggedIn;
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('the login tab', () => {
  it('shows its fields, the remember box checked, and nothing else', () => {
    card();
    expect(field('用户名')).toHaveAttribute('placeholder', 'New API 用户名');
    expect(field('密码')).toHaveAttribute('type', 'password');
    expect(screen.getByRole('checkbox', { name: '记住我（下次自动登录）' })).toBeChecked();
    expect(screen.queryByLabelText('邮箱')).toBeNull();
    expect(screen.getByRole('tab', { name: '登录' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[string, LoginResult, boolean, boolean]>([
    ['a session signs in', { need_2fa: false, flow_token: null, session: ALICE }, true, false],
    ['a second factor with a flow token', { need_2fa: true, flow_token: 'ft-1', session: null }, false, true],
    // The core sends the empty text when the gateway named no flow token: still a second factor.
    ['a second factor with an empty flow token', { need_2fa: true, flow_token: '', session: null }, false, true],
    ['a second factor without a flow token', { need_2fa: true, flow_token: null, session: null }, false, false],
    ['neither', { need_2fa: false, flow_token: null, session: null }, false, false],
  ])('%s', async (_name, reply, signedIn, secondFactor) => {
    vi.mocked(commands.login).mockResolvedValue(reply);
    const onLoggedIn = card();
    type('用户名', ' alice ');
    type('密码', 'pw');
    click('登录');
    await settle();
    expect(commands.login).toHaveBeenCalledWith(' alice ', 'pw', true);
    expect(onLoggedIn).toHaveBeenCalledTimes(signedIn ? 1 : 0);
    expect(screen.queryByText('该账号开启了两步验证，请输入验证码。') !== null).toBe(secondFactor);
    if (!secondFactor) {
      expect(field('用户名').value).toBe(' alice ');
      expect(screen.getByRole('button', { name: '登录' })).toBeEnabled();
    }
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('is busy while the call is in flight', async () => {
    const call = deferred<LoginResult>();
    vi.mocked(commands.login).mockReturnValue(call.promise);
    card();
    click('登录');
    expect(screen.getByRole('button', { name: '请稍候…' })).toBeDisabled();
    call.reject('boom');
    await settle();
    expect(screen.getByRole('button', { name: '登录' })).toBeEnabled();
  });

  it('the remember box exists on the login tab only and keeps its value across tabs', async () => {
    vi.mocked(commands.login).mockResolvedValue({ need_2fa: false, flow_token: null, session: null });
    card();
    fireEvent.click(screen.getByRole('checkbox'));
    tab('注册');
    expect(screen.queryByRole('checkbox')).toBeNull();
    tab('登录');
    expect(screen.getByRole('checkbox')).not.toBeChecked();
    click('登录');
    await settle();
    expect(commands.login).toHaveBeenCalledWith('', '', false);
  });

  it('pressing Enter in any field submits nothing', () => {
    card();
    for (const label of ['用户名', '密码']) fireEvent.keyDown(field(label), { key: 'Enter', code: 'Enter' });
    tab('注册');
    for (const label of ['邮箱', '邮箱验证码']) fireEvent.keyDown(field(label), { key: 'Enter', code: 'Enter' });
    expect(document.querySelector('form')).toBeNull();
    expect(commands.login).not.toHaveBeenCalled();
    expect(commands.register).not.toHaveBeenCalled();
  });
});

describe('failures show the mapped sentence and keep the fields', () => {
  it.each([
    ['login', () => vi.mocked(commands.login), () => click('登录'), '网络请求失败: connection refused', '暂时无法连接服务，请检查网络后重试。'],
    ['login', () => vi.mocked(commands.login), () => click('登录'), '用户名或密码错误', '登录失败，请检查用户名和密码后重试。'],
    ['register', () => vi.mocked(commands.register), () => (tab('注册'), click('注册')), '用户名已存在', '该用户名已被注册，请换一个用户名，或直接登录。'],
    ['register', () => vi.mocked(commands.register), () => (tab('注册'), click('注册')), 'bad', '注册失败，请检查填写的信息后重试。'],
    ['send code', () => vi.mocked(commands.sendVerification), () => (tab('注册'), type('邮箱', 'a@b.c'), click('发验证码')), 'bad', '验证码发送失败，请检查邮箱地址后重试。'],
  ])('%s failing with %s', async (_name, command, act_, failure, sentence) => {
    command().mockRejectedValue(failure);
    card();
    type('用户名', 'alice');
    act_();
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(sentence);
    expect(field('用户名').value).toBe('alice');
  });

  it('the next action clears the old message', async () => {
    vi.mocked(commands.login).mockRejectedValueOnce('bad').mockReturnValueOnce(new Promise(() => {}));
    card();
    click('登录');
    await settle();
    expect(screen.getByRole('alert')).toBeInTheDocument();
    click('登录');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the register tab', () => {
  it('shows the e-mail fields and a send button that needs an e-mail', () => {
    card();
    tab('注册');
    expect(field('邮箱')).toHaveAttribute('placeholder', 'you@example.com');
    expect(field('邮箱验证码')).toHaveAttribute('placeholder', '邮件里的验证码');
    expect(screen.getByRole('button', { name: '发验证码' })).toBeDisabled();
    type('邮箱', 'a@b.c');
    expect(screen.getByRole('button', { name: '发验证码' })).toBeEnabled();
  });

  it('after a send the button reads 重发, also when the e-mail changes', async () => {
    vi.mocked(commands.sendVerification).mockResolvedValue(null);
    card();
    tab('注册');
    type('邮箱', 'a@b.c');
    click('发验证码');
    await settle();
    expect(commands.sendVerification).toHaveBeenCalledWith('a@b.c');
    expect(screen.getByRole('status')).toHaveTextContent('验证码已发送，请查收邮箱');
    type('邮箱', 'other@b.c');
    tab('登录');
    tab('注册');
    expect(screen.getByRole('button', { name: '重发' })).toBeEnabled();
  });

  it('a registration switches to the login tab with the fields kept', async () => {
    vi.mocked(commands.register).mockResolvedValue(null);
    card();
    tab('注册');
    type('用户名', 'carol');
    type('密码', 'pw1');
    type('邮箱', 'c@x.y');
    type('邮箱验证码', '9999');
    click('注册');
    await settle();
    expect(commands.register).toHaveBeenCalledWith('carol', 'pw1', 'c@x.y', '9999');
    expect(screen.getByRole('tab', { name: '登录' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('status')).toHaveTextContent('注册成功，请用刚才的用户名密码登录');
    expect(field('用户名').value).toBe('carol');
    expect(field('密码').value).toBe('pw1');
  });
});

describe('the second-factor form', () => {
  async function secondFactor(flowToken = 'ft-9') {
    vi.mocked(commands.login).mockResolvedValue({ need_2fa: true, flow_token: flowToken, session: null });
    const onLoggedIn = card();
    click('登录');
    await settle();
    return onLoggedIn;
  }

  it.each(['ft-9', ''])('verifies with the flow token %j and signs in with the reply', async (flowToken) => {
    vi.mocked(commands.login2fa).mockResolvedValue(ALICE);
    const onLoggedIn = await secondFactor(flowToken);
    expect(field('2FA 验证码 / 备用码')).toHaveAttribute('placeholder', '6 位验证码');
    type('2FA 验证码 / 备用码', '123456');
    click('验证并登录');
    await settle();
    expect(commands.login2fa).toHaveBeenCalledWith(flowToken, '123456');
    expect(onLoggedIn).toHaveBeenCalledWith(ALICE);
  });

  it('a failure shows the sentence; 返回 stays usable while busy', async () => {
    const call = deferred<SessionView>();
    vi.mocked(commands.login2fa).mockReturnValue(call.promise);
    await secondFactor();
    click('验证并登录');
    expect(screen.getByRole('button', { name: '验证中…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '返回' })).toBeEnabled();
    call.reject('code mismatch');
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('验证失败，请检查验证码后重试。');
  });

  it('返回 shows the login form again and the code stays', async () => {
    await secondFactor();
    type('2FA 验证码 / 备用码', '654321');
    click('返回');
    expect(screen.getByRole('tab', { name: '登录' })).toBeInTheDocument();
    click('登录');
    await settle();
    expect(field('2FA 验证码 / 备用码').value).toBe('654321');
  });
});
