// Texts and numbers the screens compute from what the core replies.

import type { InstallResult } from '../native';

// Failures are shown as they came, through the one reading of an error's text.
export { errorText } from '../errorMap';

/** A value of a reply as text: objects as their JSON, absent values as nothing. */
export function plainText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return value.toString();
  return JSON.stringify(value) ?? '';
}

const MB = 1024 * 1024;

/** Bytes as megabytes with exactly one decimal, halves rounded up. */
export function megabytes(bytes: number): string {
  // bytes / 2^20 is exact in a double, and toFixed picks the larger neighbour on a tie.
  return (bytes / MB).toFixed(1);
}

/** The size on the progress line: "{} / {} MB" when the total is known, else "{} MB". */
export function sizeText(downloaded: number, total: number): string {
  return total > 0 ? `${megabytes(downloaded)} / ${megabytes(total)} MB` : `${megabytes(downloaded)} MB`;
}

const PHASE_LABELS: Record<string, string> = {
  download: '下载中',
  extract: '解压中',
  run: '启动安装程序',
  done: '完成',
};

export function phaseLabel(phase: string): string {
  return Object.hasOwn(PHASE_LABELS, phase) ? (PHASE_LABELS[phase] as string) : phase;
}

export function installResultText(result: InstallResult): string {
  if (result.completed) {
    return '安装完成 ✅ Codex 已安装并启动。已在桌面创建「Codex」快捷方式，以后双击它即可打开。';
  }
  const version = result.version ? ` (v${result.version})` : '';
  return `已启动安装程序：${result.file_name}${version}。请在弹出的安装向导中完成安装。`;
}

/**
 * A skill's id on the page: its name without the last extension. For a name that begins or ends
 * with a dot this differs from the folder name the core records, so such a skill never shows as
 * applied.
 */
export function skillId(name: string): string {
  return name.replace(/\.[^.]+$/, '');
}

const DEFAULT_QUOTA_UNIT = 500000;

export function quotaUnit(perUnit: number | null | undefined): number {
  return typeof perUnit === 'number' && perUnit > 0 ? perUnit : DEFAULT_QUOTA_UNIT;
}

const moneyFormat = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** A quota as money: "¥" and quota ÷ unit in the page's locale with two decimals. */
export function money(quota: number, perUnit: number | null | undefined): string {
  return `¥${moneyFormat.format(quota / quotaUnit(perUnit))}`;
}

/** `done` of `of` as a whole percentage, halves up, computed in integers so that 28.5 % is 29. */
export function percent(done: number, of: number): number {
  return Math.floor((200 * done + of) / (2 * of));
}

