import { PageHead } from '../components/blocks';

export function WalletScreen() {
  return <PageHead title="钱包 / 充值" />;
}
