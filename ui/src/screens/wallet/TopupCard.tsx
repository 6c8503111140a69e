import { useState } from 'react';
import { Alert, Button, Card } from '../../components/blocks';
import type { Action } from '../../components/action';
import { mapError } from '../../errorMap';
import { commands, openUrl, type PayMethod, type TopupInfo } from '../../native';
import { plainText } from '../format';

const DEFAULT_AMOUNTS = [10, 30, 50, 100];
const ALIPAY: PayMethod = { name: '支付宝', type: 'alipay' };
const DEFAULT_METHODS: PayMethod[] = [ALIPAY, { name: '微信支付', type: 'wxpay' }];

const PAY_FALLBACK = '充值暂时未完成，请稍后重试；如果已付款，请先刷新余额。';
const PAY_OPENED = '已在浏览器打开支付页面，完成后回来点「刷新」。';

function nonEmpty<T>(list: T[] | null | undefined): T[] | null {
  return list && list.length > 0 ? list : null;
}

/**
 * The amount, the payment method and the pay buttons. Every top-up info that arrives chooses its
 * first amount and method afresh, replacing the user's choice; `action` is the wallet's.
 */
export function TopupCard({ info, action }: { info: TopupInfo | null; action: Action }) {
  const [amount, setAmount] = useState(10);
  // The number field's own text, so that clearing it shows an empty field (amount 0).
  const [amountText, setAmountText] = useState('10');
  const [method, setMethod] = useState<PayMethod>(ALIPAY);
  const [followed, setFollowed] = useState<TopupInfo | null>(null);

  const chooseAmount = (value: number) => {
    setAmount(value);
    setAmountText(String(value));
  };

  if (info !== followed) {
    setFollowed(info);
    const first = nonEmpty(info?.amount_options)?.[0];
    if (first !== undefined) chooseAmount(first);
    const firstMethod = nonEmpty(info?.pay_methods)?.[0];
    if (firstMethod !== undefined) setMethod(firstMethod);
  }

  const pay = (order: () => Promise<string>) =>
    action.run(
      async () => {
        await openUrl(await order());
        return PAY_OPENED;
      },
      (failure) => mapError(failure, PAY_FALLBACK),
    );

  const amounts = nonEmpty(info?.amount_options) ?? DEFAULT_AMOUNTS;
  const methods = nonEmpty(info?.pay_methods) ?? DEFAULT_METHODS;
  const link = info?.topup_link ? info.topup_link : null;
  const minimum = info?.min_topup !== undefined && info.min_topup !== null ? plainText(info.min_topup) : '1';
  const cannotPay = action.busy || !(amount > 0);

  return (
    <Card title="在线充值">
      <div className="field" role="group" aria-labelledby="wallet-amount">
        <span className="field-label" id="wallet-amount">
          金额
        </span>
        <div className="choice-row">
          {amounts.map((option, i) => (
            <Button
              key={`${i}:${option}`}
              small
              variant={option === amount ? 'primary' : 'secondary'}
              onClick={() => chooseAmount(option)}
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
        <Button disabled={cannotPay} onClick={() => void pay(() => commands.createEpayTopup(amount, method.type))}>
          去支付（{method.name}）
        </Button>
        {info?.enable_stripe_topup === true && (
          <Button
            variant="secondary"
            disabled={cannotPay}
            onClick={() => void pay(() => commands.createStripeTopup(amount))}
          >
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
    </Card>
  );
}
