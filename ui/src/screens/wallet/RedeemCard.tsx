import { useState } from 'react';
import { Button, Card, Field } from '../../components/blocks';
import type { Action } from '../../components/action';
import { mapError } from '../../errorMap';
import { commands } from '../../native';

const REDEEM_FALLBACK = '兑换失败，请确认兑换码有效且未使用，然后重试。';

/** Redeems a code, then reloads the wallet; `action` is the wallet's, shared with the payments. */
export function RedeemCard({ action, reload }: { action: Action; reload: () => Promise<void> }) {
  const [code, setCode] = useState('');

  const redeem = () =>
    action.run(
      async () => {
        await commands.redeemCode(code.trim());
        setCode('');
        action.setSuccess('兑换成功，余额已更新。');
        await reload();
      },
      (failure) => mapError(failure, REDEEM_FALLBACK),
    );

  return (
    <Card title="兑换码充值">
      <div className="redeem-row">
        <Field label="兑换码" placeholder="输入兑换码" value={code} onChange={(e) => setCode(e.target.value)} />
        <Button disabled={action.busy || code.trim() === ''} onClick={() => void redeem()}>
          兑换
        </Button>
      </div>
    </Card>
  );
}
