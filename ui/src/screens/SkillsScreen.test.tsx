import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { AppliedSkill } from '../native';
import { deferred, fails, scriptedShell } from '../test/scriptedShell';
import { SkillsScreen } from './SkillsScreen';

const CATALOGUE = [
  { name: 'pdf-tools.zip', version: '1.0', description: 'PDF 工具' },
  { name: 'review.tar.gz', version: '', description: '' },
  { name: 'notes', version: '2', description: '笔记' },
  { name: '.dotfile.zip', version: '', description: 'Dot' },
];
const applied = (...ids: string[]): AppliedSkill[] =>
  ids.map((id) => ({ id, name: `${id}.zip`, version: '', dir: `/home/u/.codex/skills/${id}`, applied_at: 1 }));

const card = (title: string) => screen.getByText(title, { selector: 'strong' }).closest('section') as HTMLElement;

describe('the skill list', () => {
  it('shows every skill, applied by the page id', async () => {
    scriptedShell({
      list_skills: CATALOGUE,
      // "dotfile" is the folder the core records for ".dotfile.zip"; the page's id is ".dotfile".
      list_applied_skills: applied('pdf-tools', 'review.tar', 'dotfile'),
    });
    render(<SkillsScreen />);
    expect(screen.getByText('加载中…')).toBeInTheDocument();
    await screen.findByText('PDF 工具');
    const cases: Array<[string, string, boolean]> = [
      ['PDF 工具', 'pdf-tools.zip · v1.0', true],
      ['review.tar.gz', 'review.tar.gz', true],
      ['笔记', 'notes · v2', false],
      ['Dot', '.dotfile.zip', false],
    ];
    for (const [title, line, isApplied] of cases) {
      const c = within(card(title));
      expect(c.getByText(line, { selector: '.skill-name' })).toBeInTheDocument();
      expect(c.queryByText('已应用') !== null).toBe(isApplied);
      expect(c.getByRole('button')).toHaveTextContent(isApplied ? '移除' : '应用');
    }
  });

  it.each([
    ['an empty catalogue', [] as unknown, [] as unknown, ''],
    ['a failed catalogue', fails('技能清单读取失败'), [] as unknown, '技能清单读取失败'],
    ['failed records', [] as unknown, fails('applied.json 无法读取'), 'applied.json 无法读取'],
  ])('%s shows the manifest path', async (_name, skills, records, error) => {
    scriptedShell({ list_skills: skills, list_applied_skills: records });
    render(<SkillsScreen />);
    expect(await screen.findByText(/清单暂无 skill/)).toHaveTextContent(
      '清单暂无 skill，或还未部署 /resources/skills/manifest.json。',
    );
    if (error) expect(screen.getByRole('alert')).toHaveTextContent(error);
    else expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('apply and remove', () => {
  it('apply locks only that skill, then reloads', async () => {
    const shell = scriptedShell({ list_skills: CATALOGUE, list_applied_skills: [] });
    const applying = deferred();
    shell.answer('apply_skill', () => applying.promise);
    render(<SkillsScreen />);
    await screen.findByText('PDF 工具');
    fireEvent.click(within(card('PDF 工具')).getByRole('button', { name: '应用' }));
    expect(within(card('PDF 工具')).getByRole('button')).toHaveTextContent('应用中…');
    expect(within(card('PDF 工具')).getByRole('button')).toBeDisabled();
    expect(within(card('笔记')).getByRole('button', { name: '应用' })).toBeEnabled();
    expect(shell.called('apply_skill')).toEqual([{ cmd: 'apply_skill', args: { name: 'pdf-tools.zip' } }]);

    shell.answer('list_applied_skills', applied('pdf-tools'));
    await act(async () => applying.resolve(applied('pdf-tools')[0]));
    await waitFor(() => expect(within(card('PDF 工具')).getByText('已应用')).toBeInTheDocument());
    expect(shell.called('list_skills')).toHaveLength(2);
    expect(within(card('PDF 工具')).getByRole('button', { name: '移除' })).toBeEnabled();
  });

  it('remove sends the page id', async () => {
    const shell = scriptedShell({
      list_skills: CATALOGUE,
      list_applied_skills: applied('review.tar'),
      remove_skill: null,
    });
    render(<SkillsScreen />);
    await screen.findByText('PDF 工具');
    shell.answer('list_applied_skills', []);
    fireEvent.click(within(card('review.tar.gz')).getByRole('button', { name: '移除' }));
    await waitFor(() => expect(within(card('review.tar.gz')).queryByText('已应用')).toBeNull());
    expect(shell.called('remove_skill')).toEqual([{ cmd: 'remove_skill', args: { id: 'review.tar' } }]);
  });

  it('a failed apply shows its text and reloads nothing', async () => {
    const shell = scriptedShell({
      list_skills: CATALOGUE,
      list_applied_skills: [],
      apply_skill: fails('下载 skill 失败: 404'),
    });
    render(<SkillsScreen />);
    await screen.findByText('PDF 工具');
    fireEvent.click(within(card('笔记')).getByRole('button', { name: '应用' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('下载 skill 失败: 404');
    expect(shell.called('list_skills')).toHaveLength(1);
    expect(within(card('笔记')).getByRole('button', { name: '应用' })).toBeEnabled();
  });

  it('a failed reload keeps the lists shown before', async () => {
    const shell = scriptedShell({ list_skills: CATALOGUE, list_applied_skills: [], apply_skill: applied('notes')[0] });
    render(<SkillsScreen />);
    await screen.findByText('PDF 工具');
    shell.answer('list_skills', fails('网络请求失败: connection refused'));
    fireEvent.click(within(card('笔记')).getByRole('button', { name: '应用' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('网络请求失败: connection refused');
    expect(screen.getAllByRole('button')).toHaveLength(CATALOGUE.length);
    expect(within(card('笔记')).queryByText('已应用')).toBeNull();
  });
});
