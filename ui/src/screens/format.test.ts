import { describe, expect, it } from 'vitest';
import { installResultText, money, percent, phaseLabel, sizeText, skillId } from './format';

describe('install progress texts', () => {
  it.each([
    [5767168, 0, '5.5 MB'],
    [5767168, 10485760, '5.5 / 10.0 MB'],
    [0, 0, '0.0 MB'],
    [1310720, 0, '1.3 MB'], // 1.25 MB: the half goes up
    [2883584, 5767168, '2.8 / 5.5 MB'], // 2.75 MB
    [1048575, -1, '1.0 MB'], // no total given
  ])('%i bytes of %i read "%s"', (downloaded, total, text) => {
    expect(sizeText(downloaded, total)).toBe(text);
  });

  it.each([
    ['download', '下载中'],
    ['extract', '解压中'],
    ['run', '启动安装程序'],
    ['done', '完成'],
    ['verify', 'verify'],
    ['toString', 'toString'], // a name every object has is still an unknown phase
    ['', ''],
  ])('phase %j is labelled %j', (phase, label) => {
    expect(phaseLabel(phase)).toBe(label);
  });

  it.each([
    [
      'completed',
      { file_name: 'codex.zip', version: '1.2', installer_path: '/t/setup.exe', completed: true },
      '安装完成 ✅ Codex 已安装并启动。已在桌面创建「Codex」快捷方式，以后双击它即可打开。',
    ],
    [
      'started, with a version',
      { file_name: 'codex-win.zip', version: '0.9.1', installer_path: '/t/setup.exe', completed: false },
      '已启动安装程序：codex-win.zip (v0.9.1)。请在弹出的安装向导中完成安装。',
    ],
    [
      'started, without a version',
      { file_name: 'codex-win.zip', version: '', installer_path: '/t/setup.exe', completed: false },
      '已启动安装程序：codex-win.zip。请在弹出的安装向导中完成安装。',
    ],
  ])('the result text when %s', (_case, result, text) => {
    expect(installResultText(result)).toBe(text);
  });
});

describe('skill ids', () => {
  it.each([
    ['pdf-tools.zip', 'pdf-tools'],
    ['pdf-tools.tar.gz', 'pdf-tools.tar'],
    ['pdf-tools', 'pdf-tools'],
    ['.hidden', ''],
    ['trailing.', 'trailing.'],
    ['v1.2.zip', 'v1.2'],
  ])('%j has the id %j', (name, id) => {
    expect(skillId(name)).toBe(id);
  });
});

describe('money', () => {
  it.each([
    [1234567, 500000, '¥2.47'],
    [1000000000, 500000, '¥2,000.00'],
    [1000000000, 0, '¥2,000.00'],
    [1000000000, undefined, '¥2,000.00'],
    [1000000000, -5, '¥2,000.00'],
    [2500000, 1000000, '¥2.50'],
    [0, 500000, '¥0.00'],
  ])('quota %i at unit %s reads %s', (quota, unit, text) => {
    expect(money(quota, unit)).toBe(text);
  });
});

describe('percentages', () => {
  it.each([
    [57, 200, 29], // 28.5 %: 0.285 * 100 would round down in floating point
    [1, 8, 13],
    [1, 3, 33],
    [2, 3, 67],
    [0, 10, 0],
    [10, 10, 100],
  ])('%i of %i is %i %%', (done, of, pct) => {
    expect(percent(done, of)).toBe(pct);
  });
});
