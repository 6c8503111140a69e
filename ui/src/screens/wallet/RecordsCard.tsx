import { Badge, Card, Mono, Muted } from '../../components/blocks';
import type { TopupRecord } from '../../native';
import { plainText } from '../format';

function StatusBadge({ status }: { status: TopupRecord['status'] }) {
  if (status === 'success') return <Badge tone="success">成功</Badge>;
  if (status === 'pending') return <Badge>待支付</Badge>;
  return <Badge>处理中</Badge>;
}

/** The account's latest top-up records, in the order received. */
export function RecordsCard({ records }: { records: TopupRecord[] }) {
  return (
    <Card title="充值记录">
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
              <tr key={`${i}:${plainText(r.id)}`}>
                <td>
                  <Mono>{plainText(r.trade_no)}</Mono>
                </td>
                <td>{typeof r.amount === 'number' ? r.amount.toLocaleString() : plainText(r.amount)}</td>
                <td>{plainText(r.money)}</td>
                <td className="faint">{plainText(r.payment_method) || plainText(r.payment_provider)}</td>
                <td>
                  <StatusBadge status={r.status} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}
