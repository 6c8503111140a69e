import { useCallback, useEffect, useRef, useState } from 'react';
import { useAction } from '../components/action';
import { Alert, PageHead } from '../components/blocks';
import { mapError } from '../errorMap';
import { commands, type Balance, type TopupInfo, type TopupRecord } from '../native';
import { BalanceCard } from './wallet/BalanceCard';
import { RecordsCard } from './wallet/RecordsCard';
import { RedeemCard } from './wallet/RedeemCard';
import { TopupCard } from './wallet/TopupCard';
import '../styles/screens.css';

const BALANCE_FALLBACK = '余额暂时无法加载，请稍后点击“刷新”重试。';
const INFO_FAILED = '充值配置暂时无法加载，当前显示默认选项；如果操作失败，请稍后重试。';
const NOTHING_OPEN = '当前暂未开放充值或兑换功能，下面的选项可能暂时无法使用。';

/** The wallet: its load, and the one action (redeem or pay) that runs at a time. */
export function WalletScreen() {
  const [balance, setBalance] = useState<Balance | null>(null);
  const [info, setInfo] = useState<TopupInfo | null>(null);
  const [infoText, setInfoText] = useState('');
  const [records, setRecords] = useState<TopupRecord[]>([]);
  const [balanceFailed, setBalanceFailed] = useState(false);
  const held = useRef<Balance | null>(null);
  const action = useAction();
  const { setError } = action;

  // The three calls one after the other; a load clears the error but not the success text.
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
      const topup = await commands.topupInfo();
      setInfo(topup);
      const open = topup.enable_online_topup || topup.enable_stripe_topup || topup.enable_redemption;
      setInfoText(open ? '' : NOTHING_OPEN);
    } catch {
      setInfo(null);
      setInfoText(INFO_FAILED);
    }
    try {
      setRecords((await commands.topupRecords())?.items ?? []);
    } catch {
      setRecords([]);
    }
    setBalanceFailed(held.current === null);
  }, [setError]);

  useEffect(() => {
    void load();
  }, [load]);

  return (
    <>
      <PageHead title="钱包 / 充值" subtitle="查看余额、用兑换码或在线支付充值（额度由 New API 统一计费）。" />
      <BalanceCard balance={balance} failed={balanceFailed} onRefresh={() => void load()} />
      {infoText && <Alert kind="info">{infoText}</Alert>}
      {action.error && <Alert kind="error">{action.error}</Alert>}
      {action.success && <Alert kind="success">{action.success}</Alert>}
      <RedeemCard action={action} reload={load} />
      <TopupCard info={info} action={action} />
      <RecordsCard records={records} />
    </>
  );
}
