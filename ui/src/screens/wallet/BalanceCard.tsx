import { Button, Card, Muted } from '../../components/blocks';
import type { Balance } from '../../native';
import { money } from '../format';

function MoneyBlock({ label, quota, perUnit }: { label: string; quota: number; perUnit: number }) {
  return (
    <div className="money-block">
      <Muted>{label}</Muted>
      <div className="money">{money(quota, perUnit)}</div>
    </div>
  );
}

/** The balance, or "加载中…" until one is held; "刷新" once one is shown or the load failed. */
export interface BalanceCardProps {
  balance: Balance | null;
  failed: boolean;
  onRefresh: () => void;
}

export function BalanceCard({ balance, failed, onRefresh }: BalanceCardProps) {
  const refresh = (
    <span className="row-end">
      <Button variant="secondary" small onClick={onRefresh}>
        刷新
      </Button>
    </span>
  );
  return (
    <Card title="余额">
      <div className="balance-row">
        {balance ? (
          <>
            <MoneyBlock label="剩余额度" quota={balance.quota} perUnit={balance.quota_per_unit} />
            <MoneyBlock label="已用额度" quota={balance.used_quota} perUnit={balance.quota_per_unit} />
            {refresh}
          </>
        ) : (
          <>
            <Muted>加载中…</Muted>
            {failed && refresh}
          </>
        )}
      </div>
    </Card>
  );
}
