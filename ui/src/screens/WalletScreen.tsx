import { useCallback, useEffect, useRef, useState } from 'react';
import { Alert, Badge, Button, Field, Muted, Mono, PageHead } from '../components/blocks';
import { mapError } from '../errorMap';
import { commands, openUrl, type Balance } from '../native';
import { money, plainText } from './format';
import '../styles/screens.css';

interface PayMethod {
  name: string;
  type: string;
}

/** The gateway's top-up settings, as far as the screen reads them. */
interface TopupInfo {
  amount_options?: unknown;
  pay_methods?: unknown;
  enable_online_topup?: unknown;
  enable_stripe_topup?: unknown;
  enable_redemption?: unknown;
  min_topup?: unknown;
  topup_link?: unknown;
}

interface TopupRecord {
  id?: unknown;
  trade_no?: unknown;
  amount?: unknown;
  money?: unknown;
  payment_method?: unknown;
  payment_provider?: unknown;
  status?: unknown;
}

const DEFAULT_AMOUNTS = [10, 30, 50, 100];
const DEFAULT_METHODS: PayMethod[] = [
  { name: '支付宝', type: 'alipay' },
  { name: '微信支付', type: 'wxpay' },
];

const BALANCE_FALLBACK = '余额暂时无法加载，请稍后点击“刷新”重试。';
const REDEEM_FALLBACK = '兑换失败，请确认兑换码有效且未使用，然后重试。';
const PAY_FALLBACK = '充值暂时未完成，请稍后重试；如果已付款，请先刷新余额。';
const PAY_OPENED = '已在浏览器打开支付页面，完成后回来点「刷新」。';
const INFO_FAILED = '充值配置暂时无法加载，当前显示默认选项；如果操作失败，请稍后重试。';
const NOTHING_OPEN = '当前暂未开放充值或兑换功能，下面的选项可能暂时无法使用。';

function nonEmptyList(value: unknown): unknown[] | null {
  return Array.isArray(value) && value.length > 0 ? value : null;
}

function shown(value: unknown): string {
  return plainText(value);
}

function StatusBadge({ status }: { status: unknown }) {
  if (status === 'success') return <Badge tone="success">成功</Badge>;
  if (status === 'pending') return <Badge>待支付</Badge>;
  return <Badge>处理中</Badge>;
}

function MoneyBlock({ label, quota, perUnit }: { label: string; quota: number; perUnit: number }) {
  return (
    <div className="money-block">
      <Muted>{label}</Muted>
      <div className="money">{money(quota, perUnit)}</div>
    </div>
  );
}

export function WalletScreen() {
  const [balance, setBalance] = useState<Balance | null>(null);
  const [info, setInfo] = useState<TopupInfo | null>(null);
  const [infoText, setInfoText] = useState('');
  const [records, setRecords] = useState<TopupRecord[]>([]);
  const [code, setCode] = useState('');
  const [amount, setAmount] = useState(10);
  // The number field's own text, so that clearing it shows an empty field (amount 0).
  const [amountText, setAmountText] = useState('10');
  const [method, setMethod] = useState<PayMethod>({ name: '支付宝', type: 'alipay' });
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [busy, setBusy] = useState(false);
  const [balanceFailed, setBalanceFailed] = useState(false);
  const held = useRef<Balance | null>(null);

  const chooseAmount = (value: number) => {
    setAmount(value);
    setAmountText(String(value));
  };

  const load = useCallback(async () => {
    setError('');
    try {
      const reply = await commands.getBalance();
      held.current = reply;
      setBalance(reply);
    } catch (failure) {
      setError(mapError(failure, BALANCE_FALLBACK));
    }
    try {
      const reply = await commands.topupInfo();
      if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) throw reply;
      const topup = reply as TopupInfo;
      setInfo(topup);
      setInfoText('');
      const first = nonEmptyList(topup.amount_options)?.[0];
      if (first !== undefined) chooseAmount(Number(first));
      const firstMethod = nonEmptyList(topup.pay_methods)?.[0];
      if (firstMethod !== undefined) setMethod(firstMethod as PayMethod);
      if (!topup.enable_online_topup && !topup.enable_stripe_topup && !topup.enable_redemption) {
        setInfoText(NOTHING_OPEN);
      }
    } catch {
      setInfo(null);
      setInfoText(INFO_FAILED);
    }
    try {
      const reply = (await commands.topupRecords()) as { items?: unknown } | null;
      const items = reply && typeof reply === 'object' ? reply.items : undefined;
      setRecords(Array.isArray(items) ? (items as TopupRecord[]) : []);
    } catch {
      setRecords([]);
    }
    setBalanceFailed(held.current === null);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const run = async (step: () => Promise<void>, fallback: string) => {
    setError('');
    setSuccess('');
    setBusy(true);
    try {
      await step();
    } catch (failure) {
      setError(mapError(failure, fallback));
    } finally {
      setBusy(false);
    }
  };

  const redeem = () =>
    run(async () => {
      await commands.redeemCode(code.trim());
      setCode('');
      setSuccess('兑换成功，余额已更新。');
      await load();
    }, REDEEM_FALLBACK);

  const pay = () =>
    run(async () => {
      await openUrl(await commands.createEpayTopup(amount, method.type));
      setSuccess(PAY_OPENED);
    }, PAY_FALLBACK);

  const payByStripe = () =>
    run(async () => {
      await openUrl(await commands.createStripeTopup(amount));
      setSuccess(PAY_OPENED);
    }, PAY_FALLBACK);

  const amounts = nonEmptyList(info?.amount_options) ?? DEFAULT_AMOUNTS;
  const methods = (nonEmptyList(info?.pay_methods) ?? DEFAULT_METHODS) as PayMethod[];
  const stripe = info?.enable_stripe_topup === true;
  const link = typeof info?.topup_link === 'string' && info.topup_link !== '' ? info.topup_link : null;
  const minimum = info?.min_topup !== undefined && info.min_topup !== null ? plainText(info.min_topup) : '1';
  const cannotPay = busy || !(amount > 0);

  return (
    <>
      <PageHead title="钱包 / 充值" subtitle="查看余额、用兑换码或在线支付充值（额度由 New API 统一计费）。" />
      <section className="card">
        <h2 className="card-title">余额</h2>
        {balance ? (
          <div className="balance-row">
            <MoneyBlock label="剩余额度" quota={balance.quota} perUnit={balance.quota_per_unit} />
            <MoneyBlock label="已用额度" quota={balance.used_quota} perUnit={balance.quota_per_unit} />
            <span className="row-end">
              <Button variant="secondary" small onClick={() => void load()}>
                刷新
              </Button>
            </span>
          </div>
        ) : (
          <div className="balance-row">
            <Muted>加载中…</Muted>
            {balanceFailed && (
              <span className="row-end">
                <Button variant="secondary" small onClick={() => void load()}>
                  刷新
                </Button>
              </span>
            )}
          </div>
        )}
      </section>
      {infoText && <Alert kind="info">{infoText}</Alert>}
      {error && <Alert kind="error">{error}</Alert>}
      {success && <Alert kind="success">{success}</Alert>}
      <section className="card">
        <h2 className="card-title">兑换码充值</h2>
        <div className="redeem-row">
          <Field label="兑换码" placeholder="输入兑换码" value={code} onChange={(e) => setCode(e.target.value)} />
          <Button disabled={busy || code.trim() === ''} onClick={() => void redeem()}>
            兑换
          </Button>
        </div>
      </section>
      <section className="card">
        <h2 className="card-title">在线充值</h2>
        <div className="field" role="group" aria-labelledby="wallet-amount">
          <span className="field-label" id="wallet-amount">
            金额
          </span>
          <div className="choice-row">
            {amounts.map((option, i) => (
              <Button
                key={`${i}:${String(option)}`}
                small
                variant={Number(option) === amount ? 'primary' : 'secondary'}
                onClick={() => chooseAmount(Number(option))}
              >
                {String(option)}
              </Button>
            ))}
            <input
              className="amount-input"
              type="number"
              aria-label="金额"
              placeholder={`最低 ${minimum}`}
              value={amountText}
              onChange={(e) => {
                setAmountText(e.target.value);
                const typed = e.target.value === '' ? 0 : Number(e.target.value);
                setAmount(Number.isFinite(typed) ? typed : 0);
              }}
            />
          </div>
        </div>
        <div className="field" role="group" aria-labelledby="wallet-method">
          <span className="field-label" id="wallet-method">
            支付方式
          </span>
          <div className="choice-row">
            {methods.map((m, i) => (
              <Button
                key={`${i}:${m.type}`}
                small
                variant={m.type === method.type ? 'primary' : 'secondary'}
                onClick={() => setMethod(m)}
              >
                {m.name}
              </Button>
            ))}
          </div>
        </div>
        <div className="button-row">
          <Button disabled={cannotPay} onClick={() => void pay()}>
            去支付（{method.name}）
          </Button>
          {stripe && (
            <Button variant="secondary" disabled={cannotPay} onClick={() => void payByStripe()}>
              用 Stripe 支付
            </Button>
          )}
          {link && (
            <Button variant="secondary" onClick={() => void openUrl(link).catch(() => undefined)}>
              打开充值页面
            </Button>
          )}
        </div>
        <div className="pay-note">
          <Alert kind="info">
            支付会在系统浏览器中打开，你在那里完成付款；成功后回本页点「刷新」。若服务端未开通该支付方式，会返回相应错误。
          </Alert>
        </div>
      </section>
      <section className="card">
        <h2 className="card-title">充值记录</h2>
        {records.length === 0 ? (
          <Muted>暂无记录。</Muted>
        ) : (
          <table className="table">
            <thead>
              <tr>
                <th>订单号</th>
                <th>额度</th>
                <th>金额</th>
                <th>方式</th>
                <th>状态</th>
              </tr>
            </thead>
            <tbody>
              {records.map((r, i) => (
                <tr key={`${i}:${shown(r.id)}`}>
                  <td>
                    <Mono>{shown(r.trade_no)}</Mono>
                  </td>
                  <td>{typeof r.amount === 'number' ? r.amount.toLocaleString() : shown(r.amount)}</td>
                  <td>{shown(r.money)}</td>
                  <td className="faint">{shown(r.payment_method) || shown(r.payment_provider)}</td>
                  <td>
                    <StatusBadge status={r.status} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </>
  );
}
