// The frame around the screens: the side bar with navigation, user line and sign-out, and the
// main area. Only the active screen exists, so leaving a screen discards its state.

import { Alert, Button, Muted } from '../components/blocks';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { BrandLine } from '../components/brand';
import type { SessionView } from '../native';
import { InstallScreen } from '../screens/InstallScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { SkillsScreen } from '../screens/SkillsScreen';
import { WalletScreen } from '../screens/WalletScreen';
import { shownSetup, type Frame, type FrameState, type ScreenId } from './store';

const NAV: Array<{ id: ScreenId; glyph: string; label: string }> = [
  { id: 'install', glyph: '⬇', label: '安装 Codex' },
  { id: 'skills', glyph: '✦', label: 'Skill 市场' },
  { id: 'wallet', glyph: '💳', label: '钱包 / 充值' },
  { id: 'settings', glyph: '⚙', label: '设置' },
];

const ADMIN_ROLE = 10;

// A screen that fails to draw is replaced by this; the side bar stays, and leaving the screen or
// the button draws it afresh.
const SCREEN_FAILED = '这一页出了意外错误，没能显示出来。请点“重新显示”再试，或从左侧换到其他页面。';

export function userLine(view: SessionView): string {
  const name = view.display_name ? view.display_name : (view.username ?? '');
  return typeof view.role === 'number' && view.role >= ADMIN_ROLE ? `${name}（管理员）` : name;
}

export function MainLayout({ frame, state, session }: { frame: Frame; state: FrameState; session: SessionView }) {
  const setup = shownSetup(state);
  const { screen, installing, signingOut } = state;

  return (
    <div className="layout">
      <aside className="sidebar">
        <BrandLine />
        <nav className="nav">
          {NAV.map((item) => (
            <button
              key={item.id}
              type="button"
              className={item.id === screen ? 'nav-item nav-active' : 'nav-item'}
              aria-current={item.id === screen ? 'page' : undefined}
              disabled={item.id === 'settings' && installing}
              onClick={() => frame.show(item.id)}
            >
              <span className="nav-glyph">{item.glyph}</span>
              <span>{item.label}</span>
            </button>
          ))}
          {setup.phase === 'error' && (
            <button type="button" className="nav-item nav-failure" onClick={() => frame.show('install')}>
              <span className="nav-glyph" aria-hidden="true">
                !
              </span>
              <span>配置失败，查看原因</span>
            </button>
          )}
        </nav>
        <div className="sidebar-foot">
          <div className="user-line">{userLine(session)}</div>
          <Button small variant="secondary" disabled={signingOut || installing} onClick={() => void frame.signOut()}>
            {signingOut ? '退出中…' : '退出登录'}
          </Button>
          {installing && <Muted>正在安装，完成后可修改设置或退出。</Muted>}
        </div>
      </aside>
      <main className="main">
        {state.error && <Alert kind="error">{state.error}</Alert>}
        <ErrorBoundary key={screen} sentence={SCREEN_FAILED} back="重新显示">
          {screen === 'install' && (
            <InstallScreen setup={setup} busy={installing} onRetry={frame.retrySetup} onInstall={frame.install} />
          )}
          {screen === 'skills' && <SkillsScreen />}
          {screen === 'wallet' && <WalletScreen />}
          {screen === 'settings' && (
            <SettingsScreen disabled={installing} onSaved={frame.afterSave} onCheckUpdate={frame.checkUpdate} />
          )}
        </ErrorBoundary>
      </main>
    </div>
  );
}
