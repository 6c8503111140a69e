import { useCallback, useEffect, useRef, useState } from 'react';
import { Alert, Badge, Button, Card, Muted, PageHead } from '../components/blocks';
import { commands, type AppliedSkill, type SkillInfo } from '../native';
import { errorText, skillId } from './format';
import '../styles/screens.css';

function SkillCard({
  skill,
  applied,
  working,
  onApply,
  onRemove,
}: {
  skill: SkillInfo;
  applied: boolean;
  working: boolean;
  onApply: () => void;
  onRemove: () => void;
}) {
  return (
    <Card className="skill">
      <div className="skill-text">
        <div className="skill-title">
          <strong>{skill.description || skill.name}</strong>
          {applied && <Badge tone="success">已应用</Badge>}
        </div>
        <div className="faint skill-name">
          {skill.name}
          {skill.version && ` · v${skill.version}`}
        </div>
      </div>
      {applied ? (
        <Button variant="danger" small disabled={working} onClick={onRemove}>
          {working ? '…' : '移除'}
        </Button>
      ) : (
        <Button small disabled={working} onClick={onApply}>
          {working ? '应用中…' : '应用'}
        </Button>
      )}
    </Card>
  );
}

export function SkillsScreen() {
  const [skills, setSkills] = useState<SkillInfo[]>([]);
  const [applied, setApplied] = useState<Map<string, AppliedSkill>>(new Map());
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [working, setWorking] = useState<string | null>(null);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      const [catalogue, records] = await Promise.all([commands.listSkills(), commands.listAppliedSkills()]);
      if (!shown.current) return;
      setSkills(catalogue);
      setApplied(new Map(records.map((r) => [r.id, r])));
    } catch (failure) {
      if (shown.current) setError(errorText(failure));
    } finally {
      if (shown.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const act = async (key: string, step: () => Promise<unknown>) => {
    setWorking(key);
    setError('');
    try {
      await step();
      await load();
    } catch (failure) {
      if (shown.current) setError(errorText(failure));
    } finally {
      if (shown.current) setWorking(null);
    }
  };

  return (
    <>
      <PageHead title="Skill 市场" subtitle="把 skill 一键应用到本地 Codex（下载并复制到 ~/.codex/skills/）。" />
      {error && <Alert kind="error">{error}</Alert>}
      {loading ? (
        <Muted>加载中…</Muted>
      ) : skills.length === 0 ? (
        <Card>
          <Muted>
            清单暂无 skill，或还未部署 <code className="mono">/resources/skills/manifest.json</code>。
          </Muted>
        </Card>
      ) : (
        <div className="skill-list">
          {skills.map((skill, i) => {
            const id = skillId(skill.name);
            return (
              <SkillCard
                key={`${i}:${skill.name}`}
                skill={skill}
                applied={applied.has(id)}
                working={working !== null && (working === skill.name || working === id)}
                onApply={() => void act(skill.name, () => commands.applySkill(skill.name))}
                onRemove={() => void act(id, () => commands.removeSkill(id))}
              />
            );
          })}
        </div>
      )}
    </>
  );
}
