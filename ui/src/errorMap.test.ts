import { describe, expect, it, vi } from 'vitest';
import { mapError } from './errorMap';

const FALLBACK = '登录失败，请检查用户名和密码后重试。';

describe('mapError', () => {
  it.each([
    ['rule 1, gateway text', 'Username already exists', '该用户名已被注册，请换一个用户名，或直接登录。'],
    ['rule 1, deleted user', 'the username has been deleted', '该用户名已被注册，请换一个用户名，或直接登录。'],
    ['rule 1, in Chinese', '注册失败: 用户名已存在', '该用户名已被注册，请换一个用户名，或直接登录。'],
    ['rule 1 in capitals', 'USERNAME ALREADY EXISTS', '该用户名已被注册，请换一个用户名，或直接登录。'],
    ['rule 2, code', 'Verification code is wrong', '验证码不正确或已失效，请重新获取后再试。'],
    ['rule 2, 验证码', 'verification failed: 验证码错误', '验证码不正确或已失效，请重新获取后再试。'],
    ['rule 2 needs both words', 'verification failed', FALLBACK],
    ['rules 2 and 3: the first wins', 'email already used; verification code expired', '验证码不正确或已失效，请重新获取后再试。'],
    ['rule 3', 'Email is already taken', '该邮箱已被注册，请更换邮箱或直接登录。'],
    ['rule 4, user name', 'invalid username', '用户名或密码格式不正确，请检查后重试。'],
    ['rule 4, password', 'Invalid password length', '用户名或密码格式不正确，请检查后重试。'],
    ['rule 5', 'Redemption failed', '兑换失败，请确认兑换码有效且未使用，然后重试。'],
    ['rule 5, in Chinese', '兑换失败：已使用', '兑换失败，请确认兑换码有效且未使用，然后重试。'],
    ['rule 6, payment', 'payment gateway refused', '充值暂时未完成，请稍后重试；如果已付款，请先刷新余额。'],
    ['rules 6 and 7: the first wins', 'topup network error', '充值暂时未完成，请稍后重试；如果已付款，请先刷新余额。'],
    ['rule 7, the core network failure', '网络请求失败: connection refused', '暂时无法连接服务，请检查网络后重试。'],
    [
      'rule 7, a transport failure led by its Chinese sentence',
      '网络请求失败: 找不到服务器：请检查地址是否写对、网络是否已连接。详情：error sending request for url ' +
        '(https://gw.example/api/user/login): Could not resolve host: gw.example',
      '暂时无法连接服务，请检查网络后重试。',
    ],
    ['rule 7, timed out', 'Operation timed out', '暂时无法连接服务，请检查网络后重试。'],
    ['rule 7, network', 'Network unreachable', '暂时无法连接服务，请检查网络后重试。'],
    ['an Error value', new Error('Connection reset'), '暂时无法连接服务，请检查网络后重试。'],
  ])('%s', (_name, error, sentence) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(mapError(error, FALLBACK)).toBe(sentence);
  });

  it.each([
    ['no value', undefined],
    ['null', null],
    ['a text no rule knows', '用户名或密码错误'],
  ])('%s: the fallback and the console line', (_name, error) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(mapError(error, FALLBACK)).toBe(FALLBACK);
    expect(log).toHaveBeenCalledWith('Request failed:', error);
  });

  it('a matched rule writes no console line', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    mapError('network down', FALLBACK);
    expect(log).not.toHaveBeenCalled();
  });
});
