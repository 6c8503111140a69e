import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fails, scriptedShell } from '../test/scriptedShell';
import { WalletScreen } from './WalletScreen';

const BALANCE = { quota: 1234567, used_quota: 1000000000, quota_per_unit: 500000, username: 'alice' };
const INFO = {
  enable_online_topup: true,
  enable_stripe_topup: true,
  enable_redemption: true,
  amount_options: [20, 50],
  pay_methods: [
    { name: '微信', type: 'wxpay' },
    { name: '支付宝', type: 'alipay' },
  ],
  min_topup: 5,
  topup_link: 'https://gw.example/topup',
};
const INFO_FAILED = '充值配置暂时无法加载，当前显示默认选项；如果操作失败，请稍后重试。';
const NOTHING_OPEN = '当前暂未开放充值或兑换功能，下面的选项可能暂时无法使用。';
const PAY_FALLBACK = '充值暂时未完成，请稍后重试；如果已付款，请先刷新余额。';

function wallet(script: Record<string, unknown> = {}) {
  const shell = scriptedShell({
    get_balance: BALANCE,
    topup_info: INFO,
    topup_records: { items: [], total: 0 },
    ...script,
  });
  render(<WalletScreen />);
  return shell;
}

const loaded = (shell: ReturnType<typeof scriptedShell>, times = 1) =>
  waitFor(() => expect(shell.called('topup_records')).toHaveLength(times));
const section = (title: string) => screen.getByRole('heading', { name: title }).closest('section') as HTMLElement;
const buttonTexts = (group: string) =>
  within(screen.getByRole('group', { name: group }))
    .getAllByRole('button')
    .map((b) => [b.textContent, b.classList.contains('btn-primary')]);
const payButton = () => screen.getByRole('button', { name: /^去支付/ });
const amountField = () => screen.getByRole('spinbutton');

describe('the Wallet load', () => {
  it('runs its three calls one after the other and shows the money', async () => {
    const shell = wallet();
    await loaded(shell);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['get_balance', 'topup_info', 'topup_records']);
    const balance = within(section('余额'));
    expect(balance.getByText('¥2.47')).toBeInTheDocument();
    expect(balance.getByText('¥2,000.00')).toBeInTheDocument();
    expect(buttonTexts('金额')).toEqual([
      ['20', true],
      ['50', false],
    ]);
    expect(buttonTexts('支付方式')).toEqual([
      ['微信', true],
      ['支付宝', false],
    ]);
    expect(payButton()).toHaveTextContent('去支付（微信）');
    expect(amountField()).toHaveValue(20);
    expect(amountField()).toHaveAttribute('placeholder', '最低 5');
    expect(screen.getByRole('button', { name: '用 Stripe 支付' })).toBeEnabled();
    expect(screen.getByRole('button', { name: '打开充值页面' })).toBeEnabled();
    expect(screen.getByText('暂无记录。')).toBeInTheDocument();
  });

  const DEFAULT_AMOUNTS = [
    ['10', true],
    ['30', false],
    ['50', false],
    ['100', false],
  ];
  const DEFAULT_METHODS = [
    ['支付宝', true],
    ['微信支付', false],
  ];
  it.each([
    ['top-up info null', null, INFO_FAILED],
    ['top-up info failing', fails('网关返回 500'), INFO_FAILED],
    ['empty options and no methods', { enable_online_topup: true, amount_options: [] }, ''],
    ['all flags false', { enable_online_topup: false, enable_stripe_topup: false, enable_redemption: false }, NOTHING_OPEN],
    ['no flags at all', {}, NOTHING_OPEN],
  ])('%s: the default options', async (_name, info, notice) => {
    const shell = wallet({ topup_info: info });
    await loaded(shell);
    expect(buttonTexts('金额')).toEqual(DEFAULT_AMOUNTS);
    expect(buttonTexts('支付方式')).toEqual(DEFAULT_METHODS);
    expect(amountField()).toHaveAttribute('placeholder', '最低 1');
    if (notice) expect(screen.getByText(notice)).toBeInTheDocument();
    expect(screen.queryByText(INFO_FAILED) !== null).toBe(notice === INFO_FAILED);
    expect(screen.queryByText(NOTHING_OPEN) !== null).toBe(notice === NOTHING_OPEN);
    expect(screen.queryByRole('button', { name: '用 Stripe 支付' })).toBeNull();
    expect(screen.queryByRole('button', { name: '打开充值页面' })).toBeNull();
    expect(payButton()).toBeEnabled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['null', null],
    ['without items', { total: 3 }],
    ['with items not a list', { items: null }],
    ['failing', fails('网关返回 500')],
  ])('records %s: an empty list without a message', async (_name, records) => {
    const shell = wallet({ topup_records: records });
    await loaded(shell);
    expect(screen.getByText('暂无记录。')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed balance shows "加载中…" with "刷新" and the fallback; a refresh brings it', async () => {
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    const shell = wallet({ get_balance: fails('未登录或登录已过期') });
    await loaded(shell);
    const balance = within(section('余额'));
    expect(balance.getByText('加载中…')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('余额暂时无法加载，请稍后点击“刷新”重试。');
    expect(console).toHaveBeenCalledWith('Request failed:', '未登录或登录已过期');

    shell.answer('get_balance', BALANCE);
    fireEvent.click(balance.getByRole('button', { name: '刷新' }));
    expect(await balance.findByText('¥2.47')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed reload keeps the balance held before', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = wallet();
    await loaded(shell);
    shell.answer('get_balance', fails('网络请求失败: timed out'));
    fireEvent.click(within(section('余额')).getByRole('button', { name: '刷新' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('暂时无法连接服务，请检查网络后重试。');
    expect(within(section('余额')).getByText('¥2.47')).toBeInTheDocument();
  });

  it('records: badges, the provider in place of an empty method, amounts in the locale', async () => {
    const items = [
      { id: 3, trade_no: 'USR1NO3', amount: 12000, money: 12, payment_method: 'alipay', status: 'success' },
      { id: 2, trade_no: 'USR1NO2', amount: '7', money: '7.00', payment_method: '', payment_provider: 'stripe', status: 'pending' },
      { id: 1, trade_no: 'USR1NO1', amount: 10, money: 10, payment_method: 'wxpay', status: 'expired' },
    ];
    const shell = wallet({ topup_records: { items } });
    await loaded(shell);
    const rows = within(section('充值记录')).getAllByRole('row');
    expect(rows.map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['订单号', '额度', '金额', '方式', '状态'],
      ['USR1NO3', '12,000', '12', 'alipay', '成功'],
      ['USR1NO2', '7', '7.00', 'stripe', '待支付'],
      ['USR1NO1', '10', '10', 'wxpay', '处理中'],
    ]);
    expect(within(rows[1] as HTMLElement).getByText('成功')).toHaveClass('badge-success');
    expect(within(rows[2] as HTMLElement).getByText('待支付')).toHaveClass('badge-neutral');
    expect(within(rows[1] as HTMLElement).getByText('USR1NO3')).toHaveClass('mono');
  });
});

describe('redeem', () => {
  it('a code of spaces keeps "兑换" disabled; a padded code is sent trimmed and the wallet reloads', async () => {
    const shell = wallet({ redeem_code: 500000 });
    await loaded(shell);
    const field = screen.getByLabelText('兑换码');
    const redeem = screen.getByRole('button', { name: '兑换' });
    expect(redeem).toBeDisabled();
    fireEvent.change(field, { target: { value: '   ' } });
    expect(redeem).toBeDisabled();
    fireEvent.change(field, { target: { value: '  DEMO-CODE-500000 \t' } });
    expect(redeem).toBeEnabled();

    shell.answer('get_balance', { ...BALANCE, quota: 1734567 });
    fireEvent.click(redeem);
    expect(await screen.findByText('兑换成功，余额已更新。')).toBeInTheDocument();
    await loaded(shell, 2);
    expect(shell.called('redeem_code')).toEqual([{ cmd: 'redeem_code', args: { key: 'DEMO-CODE-500000' } }]);
    expect(await within(section('余额')).findByText('¥3.47')).toBeInTheDocument();
    expect(field).toHaveValue('');
  });

  it('a refused code shows the redeem fallback and keeps the code', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = wallet({ redeem_code: fails('无效的兑换码') });
    await loaded(shell);
    fireEvent.change(screen.getByLabelText('兑换码'), { target: { value: 'USED' } });
    fireEvent.click(screen.getByRole('button', { name: '兑换' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('兑换失败，请确认兑换码有效且未使用，然后重试。');
    expect(screen.getByLabelText('兑换码')).toHaveValue('USED');
  });
});

describe('paying', () => {
  it('clearing the amount disables both pay buttons', async () => {
    const shell = wallet();
    await loaded(shell);
    fireEvent.change(amountField(), { target: { value: '' } });
    expect(amountField()).toHaveValue(null);
    expect(payButton()).toBeDisabled();
    expect(screen.getByRole('button', { name: '用 Stripe 支付' })).toBeDisabled();
    expect(buttonTexts('金额').every(([, primary]) => !primary)).toBe(true);
    fireEvent.change(amountField(), { target: { value: '35' } });
    expect(payButton()).toBeEnabled();
  });

  it.each([
    ['the chosen method', '去支付（支付宝）', 'create_epay_topup', { amount: 50, paymentMethod: 'alipay' }],
    ['Stripe', '用 Stripe 支付', 'create_stripe_topup', { amount: 50 }],
  ])('pays with %s and opens the address', async (_name, button, cmd, args) => {
    const shell = wallet({
      create_epay_topup: 'https://pay.example/submit.php?o=1',
      create_stripe_topup: 'https://checkout.stripe.example/c/pay/cs_test',
      'shell:opener|open_url': null,
    });
    await loaded(shell);
    fireEvent.click(within(screen.getByRole('group', { name: '金额' })).getByRole('button', { name: '50' }));
    fireEvent.click(within(screen.getByRole('group', { name: '支付方式' })).getByRole('button', { name: '支付宝' }));
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(await screen.findByText('已在浏览器打开支付页面，完成后回来点「刷新」。')).toBeInTheDocument();
    expect(shell.called(cmd)).toEqual([{ cmd, args }]);
    expect(shell.called('shell:opener|open_url')).toHaveLength(1);
  });

  it('a payment address the opener refuses shows the payment fallback', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shell = wallet({
      create_epay_topup: 'javascript:alert(1)',
      'shell:opener|open_url': fails('不允许打开该地址：javascript:alert(1)'),
    });
    await loaded(shell);
    fireEvent.click(payButton());
    expect(await screen.findByRole('alert')).toHaveTextContent(PAY_FALLBACK);
    expect(screen.queryByText(/已在浏览器打开/)).toBeNull();
    expect(payButton()).toBeEnabled();
  });

  it('an action disables redeem and pay while it runs; "打开充值页面" opens the link without a message', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let finish: (v: string) => void = () => {};
    const shell = wallet({
      create_epay_topup: () => new Promise<string>((ok) => (finish = ok)),
      'shell:opener|open_url': fails('refused'),
    });
    await loaded(shell);
    fireEvent.change(screen.getByLabelText('兑换码'), { target: { value: 'X' } });
    fireEvent.click(payButton());
    expect(payButton()).toBeDisabled();
    expect(screen.getByRole('button', { name: '兑换' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '打开充值页面' })).toBeEnabled();
    expect(within(section('余额')).getByRole('button', { name: '刷新' })).toBeEnabled();

    fireEvent.click(screen.getByRole('button', { name: '打开充值页面' }));
    await waitFor(() => expect(shell.called('shell:opener|open_url')).toHaveLength(1));
    expect(shell.called('shell:opener|open_url')[0]?.args).toEqual({ url: 'https://gw.example/topup' });
    await act(async () => {});
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => finish('https://pay.example/x'));
    await waitFor(() => expect(payButton()).toBeEnabled());
  });
});
